/*
 * Modules beside media_process: insmod, rmmod, lsmod and modinfo, with the
 * messages of the kernel's own module tools.  A result of 0 is output, as
 * every result of the kernel is; a refusal is the tools' "ERROR:" line, an
 * error line as their status 1 is a failure.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commands.h"
#include "drivers/ref_driver.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

const char *const builtin_name = "media_process";

/* The module a word names: a file's name without its folder and ".ko",
 * with '-' read as '_', as the kernel names modules. */
std::string module_name(const std::string &word)
{
	std::string name = word.substr(word.rfind('/') + 1);
	if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0)
		name.resize(name.size() - 3);
	for (char &c : name)
		if (c == '-')
			c = '_';
	return name;
}

bool names_builtin(const std::string &word)
{
	return word.find('/') == std::string::npos &&
	       module_name(word) == builtin_name;
}

/* What the tools print for an error number: their own words for the few
 * that mean something else when loading a module, the C library's for the
 * rest. */
std::string insert_error_text(int err)
{
	switch (err) {
	case ENOEXEC:
		return "Invalid module format";
	case ENOENT:
		return "Unknown symbol in module";
	case EINVAL:
		return "Invalid parameters";
	default:
		return strerror(err);
	}
}

/* The text a snprintf-like kit call fills, however long. */
template <typename Fill> std::string kit_text(Fill fill, int &ret)
{
	std::string text(4096, '\0');
	ret = fill(&text[0], text.size());
	if (ret >= 0 && (size_t)ret >= text.size()) {
		text.assign((size_t)ret + 1, '\0');
		ret = fill(&text[0], text.size());
	}
	text.resize(ret >= 0 ? std::min((size_t)ret, text.size() - 1) : 0);
	return text;
}

struct module_row {
	std::string name;
	int uses = 0;
	std::vector<std::string> users;
};

/* A name the kit writes as snprintf does, however long. */
template <typename Fill> std::string kit_name(Fill fill)
{
	char small[64];
	int n = fill(small, sizeof(small));
	if (n < 0)
		return "";
	if ((size_t)n < sizeof(small))
		return std::string(small, (size_t)n);
	std::string name((size_t)n + 1, '\0');
	n = fill(&name[0], name.size());
	name.resize(n < 0 ? 0 : std::min((size_t)n, name.size() - 1));
	return name;
}

/* The loaded modules as the kit lists them, the newest first. */
std::vector<module_row> loaded_modules()
{
	std::vector<module_row> rows;
	for (unsigned i = 0;; i++) {
		struct host_module info;
		if (host_module_at(i, &info, nullptr, 0) < 0)
			break;
		module_row row;
		row.name = kit_name([&](char *buf, size_t size) {
			return host_module_at(i, nullptr, buf, size);
		});
		row.uses = info.use_count;
		for (unsigned u = 0; u < info.user_count; u++)
			row.users.push_back(
				kit_name([&](char *buf, size_t size) {
					return host_module_user(
						row.name.c_str(), u, buf, size);
				}));
		rows.push_back(row);
	}
	return rows;
}

const module_row *find_loaded(const std::vector<module_row> &rows,
			      const std::string &name)
{
	for (const module_row &r : rows)
		if (r.name == name)
			return &r;
	return nullptr;
}

} /* namespace */

std::vector<std::string> loaded_module_names()
{
	std::vector<std::string> names;
	for (const module_row &r : loaded_modules())
		names.push_back(r.name);
	return names;
}

std::vector<std::string> module_parameters(const std::string &file)
{
	std::vector<std::string> params;
	for (unsigned i = 0;; i++) {
		int n = host_module_param(file.c_str(), i, nullptr, 0);
		if (n < 0)
			break;
		params.push_back(kit_name([&](char *buf, size_t size) {
			return host_module_param(file.c_str(), i, buf, size);
		}));
	}
	return params;
}

std::vector<std::string> module_users(const std::string &name)
{
	std::vector<module_row> rows = loaded_modules();
	const module_row *row = find_loaded(rows, name);
	return row ? row->users : std::vector<std::string>{};
}

namespace
{

/* After an unknown symbol: when media_process, which is not loaded,
 * exports one of those named, say what to do. */
void hint_unknown_symbols(session &s, uint64_t log_from)
{
	if (host_module_loaded())
		return;
	std::vector<std::string> its;
	log_record line;
	for (uint64_t seq = log_from; read_log_line(seq, line);
	     seq = line.entry.seq + 1) {
		const char *at = strstr(line.text.c_str(), ": Unknown symbol ");
		if (!at)
			continue;
		std::string symbol = at + strlen(": Unknown symbol ");
		symbol = symbol.substr(0, symbol.find(' '));
		if (host_symbol_exported(symbol.c_str()))
			its.push_back(symbol);
	}
	if (its.empty())
		return;
	/* The log's order is the file's symbol table's: name the same
	 * one whatever the compiler. */
	std::sort(its.begin(), its.end());
	s.note("media_process, which exports " + its[0] +
	       ", is not loaded: 'load' it first");
}

/* insmod FILE [PARAM=VALUE...] */
void cmd_insmod(session &s, const args &a)
{
	if (a.empty() || (a.size() == 1 && names_builtin(a[0]))) {
		int ret = host_module_load();
		if (ret != 0)
			throw refused_error("insmod: " + result_text(ret));
		s.result("insmod: 0");
		return;
	}
	const std::string &file = a[0];
	if (names_builtin(file))
		throw input_error(std::string(builtin_name) +
				  " takes no parameters");
	struct stat st;
	if (stat(file.c_str(), &st) != 0)
		throw refused_error("insmod: ERROR: could not load module " +
				    file + ": " + strerror(errno));
	std::string params;
	for (size_t i = 1; i < a.size(); i++)
		params += (i > 1 ? " " : "") + a[i];
	uint64_t log_from = host_log_first() + host_log_line_count();
	int ret = host_insmod(file.c_str(),
			      params.empty() ? nullptr : params.c_str());
	if (ret == 0) {
		s.result("insmod: 0");
		return;
	}
	if (ret == -ENOENT)
		hint_unknown_symbols(s, log_from);
	throw refused_error("insmod: ERROR: could not insert module " + file +
			    ": " + insert_error_text(-ret));
}

/* The descriptors of this session that are open on a file of the module:
 * media_process's two, or for another module any other. */
void show_open_files(session &s, const std::string &name)
{
	for (const auto &[fd, path] : s.fds) {
		bool builtin_file =
			path == MEDIA_DEVICE_PATH || path == MEDIA_PROC_PATH;
		if (builtin_file == (name == builtin_name))
			s.detail("descriptor " + std::to_string(fd) + " (" +
				 path + ") is open");
	}
}

/* rmmod NAME: the tools' words for each reason the kernel refuses. */
void cmd_rmmod(session &s, const args &a)
{
	const std::string name = module_name(a[0]);
	/* The reference drivers are not modules the kernel counts, but
	 * they use media_process as a module that has channels registered
	 * with it would. */
	if (name == builtin_name && host_module_loaded() &&
	    !drivers_using_module().empty()) {
		std::vector<std::string> users;
		for (const ref::chan *c : ref::channels())
			if (c->registered &&
			    std::find(users.begin(), users.end(), c->driver) ==
				    users.end())
				users.push_back(c->driver);
		std::string line = "rmmod: ERROR: Module media_process is "
				   "in use by:";
		for (const std::string &u : users)
			line += " " + u;
		s.note("the reference drivers have channels registered: "
		       "'unregister all' first");
		throw refused_error(line);
	}
	std::vector<module_row> before = loaded_modules();
	int ret = host_rmmod(name.c_str());
	if (ret == 0) {
		s.result("rmmod: 0");
		return;
	}
	const module_row *row = find_loaded(before, name);
	std::string head = "rmmod: ERROR: Module " + name;
	if (ret == -ENOENT || !row)
		throw refused_error(head + " is not currently loaded");
	if (ret == -EWOULDBLOCK && !row->users.empty()) {
		std::string users;
		for (const std::string &u : row->users)
			users += " " + u;
		throw refused_error(head + " is in use by:" + users);
	}
	if ((ret == -EWOULDBLOCK || ret == -EBUSY) && row->uses > 0) {
		show_open_files(s, name);
		throw refused_error(head + " is in use");
	}
	/* Busy with no user: a module without an exit stays. */
	if (ret == -EBUSY)
		s.note(name + " has no exit function: it cannot be removed "
			      "until reset");
	throw refused_error("rmmod: ERROR: could not remove module " + name +
			    ": " + strerror(-ret));
}

void cmd_lsmod(session &s, const args &)
{
	int ret;
	std::string text = kit_text(
		[](char *buf, size_t size) { return host_lsmod(buf, size); },
		ret);
	if (ret < 0) {
		s.result("lsmod: " + result_text(ret));
		return;
	}
	s.out << text;
}

/* "title: a b c", wrapped at 79 columns under the first word. */
void list_words(session &s, const std::string &title,
		const std::vector<std::string> &words)
{
	std::string line = title;
	for (const std::string &w : words) {
		if (line.size() + 1 + w.size() > 79) {
			s.result(line);
			line = std::string(title.size(), ' ');
		}
		line += " " + w;
	}
	if (!words.empty())
		s.result(line);
}

/* modinfo alone: media_process's identity and which of its functions
 * other drivers can use. */
void builtin_summary(session &s)
{
	static const char *const exported[] = {
		"media_src_register",
		"media_src_unregister",
		"media_dst_register",
		"media_dst_unregister",
		"media_getbind",
		"media_unbind",
		"media_unbind_dst",
		"media_bind",
		"media_info_register",
		"media_info_unregister",
		"media_info_find",
		"media_vpu_register",
		"media_vpu_unregister",
		"media_get_vpu_status",
		"get_pts",
		"get_pts_rate",
		"set_pts_soft64",
		"get_pts_soft64",
		"get_pts_hw32_from_soft64",
		"get_pts_soft64_from_hw32",
		"meantime2fps",
		"media_frmrate_status",
		"media_malloc",
	};
	for (const char *key : { "name", "description", "version" }) {
		const char *v = host_module_info(key);
		s.result(std::string(key) + ": " + (v ? v : "(none)"));
	}
	s.result(std::string("loaded: ") +
		 (host_module_loaded() ? "yes" : "no"));
	std::vector<std::string> yes, no;
	for (const char *name : exported)
		(host_symbol_exported(name) ? yes : no).push_back(name);
	list_words(s, "exported:", yes);
	list_words(s, "not exported:", no);
}

/* modinfo [FILE|NAME] */
void cmd_modinfo(session &s, const args &a)
{
	if (a.empty()) {
		builtin_summary(s);
		return;
	}
	const std::string &what = a[0];
	int ret;
	std::string text = kit_text(
		[&](char *buf, size_t size) {
			return host_modinfo(what.c_str(), buf, size);
		},
		ret);
	if (ret >= 0)
		s.out << text;
	else if (ret == -ENOENT && what.find('/') != std::string::npos)
		s.result("modinfo: ERROR: Module file " + what + " not found.");
	else if (ret == -ENOENT)
		s.result("modinfo: ERROR: Module " + what + " not found.");
	else
		s.result("modinfo: ERROR: could not get modinfo from '" +
			 module_name(what) + "': " + strerror(-ret));
}

} /* namespace */

const command_family &modules_commands()
{
	static const command_family f = {
		"Modules of your own, beside media_process",
		{
			{ "insmod", "", "insmod FILE [PARAM=VALUE...]",
			  "load a module (a driver's .ko): runs its init", 0,
			  -1, cmd_insmod,
			  "FILE is a path to a .ko built with "
			  "media_process_add_module; the parameters\ngo to its "
			  "module_param()s. The module may call the kernel's "
			  "services and\nthe functions of loaded modules "
			  "(media_process's once it is loaded), nothing\nelse: "
			  "an unknown symbol refuses the load before any of "
			  "its code runs.\ninsmod media_process (or insmod "
			  "alone) is load.\nExample: insmod "
			  "build/example_enc.ko channel=5" },
			{ "rmmod", "", "rmmod NAME",
			  "remove a module: runs its exit", 1, 1, cmd_rmmod,
			  "NAME is the module's name (example_enc) or its "
			  "file. Refused while another\nmodule uses its "
			  "functions, while one of its files is open, or "
			  "when it has no\nexit function. rmmod "
			  "media_process is unload." },
			{ "lsmod", "", "lsmod",
			  "the loaded modules, their sizes and users", 0, 0,
			  cmd_lsmod },
			{ "modinfo", "info", "modinfo [FILE|NAME]",
			  "a module's identity, parameters, dependencies", 0, 1,
			  cmd_modinfo,
			  "Without an argument: media_process's name, "
			  "description, version and the\nfunctions it exports. "
			  "With a module's file or the name of a loaded "
			  "module:\nits filename, license, author, "
			  "description, depends and parm lines, as\nthe "
			  "kernel's modinfo prints them." },
		},
	};
	return f;
}

} /* namespace sim */
