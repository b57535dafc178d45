#include "completion.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "commands.h"
#include "drivers/ref_driver.h"
#include "media_process.h"
#include "results.h"
#include "words.h"

namespace sim
{

namespace
{

using list = std::vector<std::string>;

void add(list &to, const list &from)
{
	to.insert(to.end(), from.begin(), from.end());
}

/* A driver with several channels, whose name a channel number follows. */
bool is_driver(const std::string &word)
{
	for (const ref::chan *c : ref::channels())
		if (word == c->driver && word != c->name)
			return true;
	return false;
}

bool is_number(const std::string &word)
{
	return !word.empty() && isdigit((unsigned char)word[0]);
}

/* The channels of one side by name, their drivers' names, then extra. */
list channel_words(bool sources, bool destinations, const char *extra)
{
	list names, drivers;
	for (const ref::chan *c : ref::channels()) {
		if (c->source ? !sources : !destinations)
			continue;
		names.push_back(c->name);
		if (is_driver(c->driver) &&
		    (drivers.empty() || drivers.back() != c->driver))
			drivers.push_back(c->driver);
	}
	add(names, drivers);
	names.push_back(extra);
	return names;
}

/* The files of the machine: the only ones open, cat, read and write
 * reach.  media_process's by their short names and paths whether it is
 * loaded or not; the loaded modules' as they are there now. */
list machine_files()
{
	list files = { "dev", "proc", MEDIA_DEVICE_PATH, MEDIA_PROC_PATH };
	for (const std::string &node : machine_nodes())
		if (node != MEDIA_DEVICE_PATH && node != MEDIA_PROC_PATH)
			files.push_back(node);
	return files;
}

/* What the typed arguments leave to complete, for the commands that take
 * a record's channels in order (bind SRC DST): the next place's channels,
 * or nothing where a number is due after a driver's name. */
list record_channels(const args &a, const std::vector<bool> &places)
{
	size_t place = 0;
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i].rfind("fd=", 0) == 0)
			continue;
		if (is_driver(a[i]) && ++i == a.size())
			return {};
		place++;
	}
	if (place >= places.size())
		return {};
	bool source = places[place];
	return channel_words(source, !source, "none");
}

/* The words a channel took at the front (vpu, vpu 0, enc5, all); the
 * typed words after it are the command's further arguments. */
size_t channel_length(const args &a)
{
	return a.size() > 1 && is_driver(a[0]) && is_number(a[1]) ? 2 : 1;
}

/* The commands that take CHANNEL first, as register does: the channel,
 * then after it the words of the given places. */
list driver_channel(const args &a, const std::vector<list> &after)
{
	if (a.empty())
		return channel_words(true, true, "all");
	size_t place = a.size() - channel_length(a);
	return place < after.size() ? after[place] : list{};
}

list levels()
{
	list names;
	for (int l = 0; l < 8; l++)
		names.push_back(level_name(l));
	return names;
}

/* -l err,no: the levels after the last comma, the ones before kept. */
list level_list(const std::string &word)
{
	size_t comma = word.rfind(',');
	std::string kept =
		comma == std::string::npos ? "" : word.substr(0, comma + 1);
	list out;
	for (const std::string &l : levels())
		out.push_back(kept + l);
	return out;
}

list command_names(bool aliases)
{
	list names;
	for (const command_family *f : families())
		for (const command &c : f->commands) {
			names.push_back(c.name);
			if (aliases)
				add(names, split_words(c.aliases));
		}
	return names;
}

list ioctl_codes()
{
	list codes;
	for (uint32_t code = MEDIA_IOC_BIND; code <= MEDIA_IOC_GET_VERSION;
	     code++)
		codes.push_back(command_name(code));
	return codes;
}

bool is_code(const std::string &word)
{
	for (const std::string &c : ioctl_codes())
		if (word == c)
			return true;
	return false;
}

/* What completes the word after a command's typed arguments a; the
 * command's own words where it has them.  file_names is set where a
 * workstation's file is taken. */
using rule = list (*)(const args &a, const std::string &word, bool &file_names);

list none(const args &, const std::string &, bool &)
{
	return {};
}

list first_only(const args &a, list words)
{
	return a.empty() ? words : list{};
}

const std::map<std::string, rule> &rules()
{
	static const std::map<std::string, rule> table = {
		/* The module */
		{ "load",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, { "media_process" });
		  } },
		{ "unload",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, { "media_process" });
		  } },
		/* Modules of one's own: a module's file, then its
		 * parameters; a loaded module by its name. */
		{ "insmod",
		  [](const args &a, const std::string &, bool &files) {
			  files = a.empty();
			  if (a.empty())
				  return list{ "media_process" };
			  list params;
			  for (const std::string &p : module_parameters(a[0]))
				  params.push_back(p + "=");
			  return params;
		  } },
		{ "rmmod",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, loaded_module_names());
		  } },
		{ "lsmod", none },
		{ "modinfo",
		  [](const args &a, const std::string &, bool &files) {
			  files = a.empty();
			  list names = loaded_module_names();
			  if (std::find(names.begin(), names.end(),
					"media_process") == names.end())
				  names.push_back("media_process");
			  return first_only(a, names);
		  } },
		{ "clock", none },
		{ "fail",
		  [](const args &a, const std::string &, bool &) {
			  return a.empty()	 ? fail_services()
				 : a.size() == 1 ? list{ "off" }
						 : list{};
		  } },
		{ "reset", none },
		/* The reference drivers */
		{ "register", [](const args &a, const std::string &,
				 bool &) { return driver_channel(a, {}); } },
		{ "unregister", [](const args &a, const std::string &,
				   bool &) { return driver_channel(a, {}); } },
		{ "channels", [](const args &a, const std::string &,
				 bool &) { return driver_channel(a, {}); } },
		{ "refuse",
		  [](const args &a, const std::string &, bool &) {
			  list entries;
			  for (int e = 0; e < ref::ENTRY_COUNT; e++)
				  entries.push_back(
					  ref::entry_name((ref::entry)e));
			  entries.push_back("all");
			  entries.push_back("off");
			  return driver_channel(a, { entries, { "off" } });
		  } },
		{ "dot",
		  [](const args &a, const std::string &, bool &files) {
			  files = a.empty();
			  return list{};
		  } },
		/* The control device */
		{ "open",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, machine_files());
		  } },
		{ "close", none },
		{ "bind",
		  [](const args &a, const std::string &, bool &) {
			  return record_channels(a, { true, false });
		  } },
		{ "unbind",
		  [](const args &a, const std::string &, bool &) {
			  return record_channels(a, { true, false });
		  } },
		{ "getbind",
		  [](const args &a, const std::string &, bool &) {
			  return record_channels(a, { true, false });
		  } },
		{ "version", none },
		{ "ioctl",
		  [](const args &a, const std::string &, bool &) {
			  /* ioctl [FD] CODE [WORD... | null | bad] */
			  if (a.empty())
				  return ioctl_codes();
			  if (is_code(a[0]) || (a.size() > 1 && is_code(a[1])))
				  return a.size() == (is_code(a[0]) ? 1u : 2u)
						 ? list{ "null", "bad" }
						 : list{};
			  return a.size() == 1 ? ioctl_codes() : list{};
		  } },
		/* Files */
		{ "cat",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, machine_files());
		  } },
		{ "read",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, machine_files());
		  } },
		{ "write",
		  [](const args &a, const std::string &, bool &) {
			  /* write [FD|FILE] TEXT... | -n COUNT | -bad COUNT */
			  list words;
			  if (a.empty())
				  words = machine_files();
			  if (a.empty() ||
			      (a.size() == 1 && a[0] != "-n" && a[0] != "-bad"))
				  add(words, { "-n", "-bad" });
			  return words;
		  } },
		/* The log and what is shown */
		{ "dmesg",
		  [](const args &a, const std::string &word, bool &) {
			  if (!a.empty() && a.back() == "-l")
				  return level_list(word);
			  return list{ "-c", "-C", "-l" };
		  } },
		{ "set",
		  [](const args &a, const std::string &, bool &) {
			  return a.empty() ? list{ "calls", "log", "echo" }
				 : a.size() == 1 ? list{ "on", "off" }
						 : list{};
		  } },
		/* Time */
		{ "counter",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, { "run", "stop", "add" });
		  } },
		{ "pts", [](const args &a, const std::string &,
			    bool &) { return first_only(a, { "set" }); } },
		{ "time", [](const args &a, const std::string &,
			     bool &) { return first_only(a, { "real" }); } },
		{ "frame", [](const args &a, const std::string &,
			      bool &) { return first_only(a, { "reset" }); } },
		{ "sleep", none },
		{ "uptime",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a,
					    { "virtual", "real", "advance" });
		  } },
		/* Interrupts */
		{ "irq",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, { "raise", "lower" });
		  } },
		{ "interrupts", none },
		/* The exported functions */
		{ "call",
		  [](const args &a, const std::string &, bool &) {
			  if (a.empty())
				  return call_functions();
			  args rest(a.begin() + 1, a.end());
			  if (a[0] == "media_getbind")
				  return record_channels(rest, { true, false });
			  if (a[0] == "media_unbind")
				  return record_channels(rest, { true });
			  if (a[0] == "media_unbind_dst")
				  return record_channels(rest, { false });
			  return list{};
		  } },
		/* The simulator */
		{ "help",
		  [](const args &a, const std::string &, bool &) {
			  return first_only(a, command_names(false));
		  } },
		{ "echo",
		  [](const args &a, const std::string &, bool &) {
			  bool to_file = !a.empty() &&
					 (a.back() == ">" || a.back() == ">>");
			  return to_file ? machine_files() : list{};
		  } },
		{ "quit", none },
	};
	return table;
}

} /* namespace */

completion complete(const std::string &before, const std::string &word)
{
	completion c;
	list typed, candidates;
	try {
		typed = split_words(before);
	} catch (const input_error &) {
		return c;
	}
	if (typed.empty()) {
		candidates = command_names(true);
	} else {
		const command *cmd = find_command(typed[0]);
		auto r = cmd ? rules().find(cmd->name) : rules().end();
		args a(typed.begin() + 1, typed.end());
		if (r == rules().end())
			/* A command of its own words: the files it may
			 * name. */
			c.file_names = true;
		else
			candidates = r->second(a, word, c.file_names);
	}
	for (const std::string &w : candidates) {
		if (w.compare(0, word.size(), word) != 0)
			continue;
		bool seen = false;
		for (const std::string &s : c.words)
			seen = seen || s == w;
		if (!seen)
			c.words.push_back(w);
	}
	return c;
}

} /* namespace sim */
