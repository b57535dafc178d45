/* The control device: open, close and its four commands. */
#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "drivers/ref_driver.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

/* dev, proc, or a path as it is: for the file commands too. */
std::string file_path(const std::string &word)
{
	if (word.empty() || word == "dev" || word == "device")
		return MEDIA_DEVICE_PATH;
	if (word == "proc" || word == "status")
		return MEDIA_PROC_PATH;
	return word;
}

std::vector<std::string> machine_nodes()
{
	std::vector<std::string> paths;
	char buf[256];
	for (unsigned i = 0; i < host_node_count(); i++) {
		long n = host_node_path(i, buf, sizeof(buf));
		if (n >= 0 && (unsigned long)n < sizeof(buf))
			paths.push_back(buf);
	}
	return paths;
}

int open_file(session &s, const std::string &path, bool show)
{
	/* What the channels held before the open clears it all: the
	 * reference drivers' and the loaded modules'. */
	std::vector<std::string> modules_cleared;
	if (path == MEDIA_DEVICE_PATH) {
		ref::refresh();
		std::string holder;
		for (const ref::chan *c : ref::channels())
			if (ref::stands_back(*c, &holder))
				modules_cleared.push_back(holder + "'s " +
							  hex(c->id));
	}
	int fd = host_open(path.c_str());
	if (show || fd < 0)
		s.result("open(\"" + path + "\") = " +
			 (fd >= 0 ? std::to_string(fd) : result_text(fd)));
	/* The machine has its kernel's files and those its modules create,
	 * and no other: a workstation's own files (a graph written by dot,
	 * say) are not reachable. */
	bool builtin = path == MEDIA_DEVICE_PATH || path == MEDIA_PROC_PATH;
	if (fd < 0 && builtin && !host_module_loaded()) {
		s.detail("the module is not loaded");
	} else if (fd == -2) {
		std::string nodes;
		for (const std::string &n : machine_nodes())
			nodes += (nodes.empty() ? "" : ", ") + n;
		s.detail("the machine has only its own files" +
			 (nodes.empty()
				  ? std::string(", and they have none now")
				  : ": " + nodes));
	}
	if (fd < 0 || path != MEDIA_DEVICE_PATH)
		return fd;
	/* The open cleared the module's channel tables; the drivers do not
	 * know and keep their bindings. */
	std::string again;
	const std::vector<ref::chan *> &all = ref::channels();
	for (size_t i = 0, j; i < all.size(); i = j) {
		std::vector<std::string> names;
		bool every = true;
		for (j = i; j < all.size() &&
			    std::string(all[j]->driver) == all[i]->driver;
		     j++) {
			ref::chan *c = all[j];
			if (c->registered && !c->forgotten) {
				c->forgotten = true;
				names.push_back(c->name);
			} else {
				every = false;
			}
		}
		/* A driver's name stands for all its channels, as register
		 * takes it. */
		if (every)
			names = { all[i]->driver };
		for (const std::string &n : names)
			again += (again.empty() ? "" : ", ") + n;
	}
	if (!again.empty())
		s.note("the open cleared the module's channel tables; "
		       "register again: " +
		       again);
	for (const std::string &m : modules_cleared)
		s.note("it cleared " + m +
		       " too: that module must register it again");
	return fd;
}

/* An id's channel by its holder: the reference channel's name, or the
 * loaded module's that registered the id. */
static std::string id_text(bool source, uint32_t id)
{
	std::string holder;
	for (const ref::chan *c : ref::channels())
		if (c->source == source && c->id == id &&
		    ref::stands_back(*c, &holder))
			return hex(id) + " (" + holder + ")";
	return source ? src_id_text(id) : dst_id_text(id);
}

std::string named_record_text(uint32_t src, uint32_t dst)
{
	return "{src " + id_text(true, src) + ", dst " + id_text(false, dst) +
	       "}";
}

namespace
{

/* An address no process has: the first page never maps. */
const unsigned long bad_address = 0x10;

void cmd_open(session &s, const args &a)
{
	std::string path = file_path(a.empty() ? "" : a[0]);
	int fd = open_file(s, path, true);
	if (fd >= 0)
		s.fds[fd] = path;
}

void cmd_close(session &s, const args &a)
{
	int fd = s.device_fd(a.empty() ? "" : a[0]);
	int ret = host_close(fd);
	s.fds.erase(fd);
	s.result("close(" + std::to_string(fd) + ") = " + result_text(ret));
}

/* The descriptor word of a device command: "fd=N" anywhere, or "" for the
 * control device opened last; the other words stay in a. */
std::string take_fd(args &a)
{
	std::string fd;
	for (auto it = a.begin(); it != a.end();) {
		if (it->rfind("fd=", 0) == 0) {
			fd = it->substr(3);
			if (fd.empty())
				throw input_error("fd= needs a descriptor");
			it = a.erase(it);
		} else {
			++it;
		}
	}
	return fd;
}

/* A binding command on the caller's record; prints the record after the
 * call, and says so when no driver entry was called. */
void bind_command(session &s, unsigned cmd, media_bind_param rec,
		  const std::string &fd_word)
{
	int fd = s.device_fd(fd_word);
	std::string before = bind_record_text(rec.src, rec.dst, false);
	unsigned calls = s.calls_seen();
	long ret = host_ioctl(fd, cmd, (unsigned long)&rec);
	s.result("ioctl(" + std::to_string(fd) + ", " + command_name(cmd) +
		 ", " + before + ") = " + result_text(ret));
	s.detail("record after: " + named_record_text(rec.src, rec.dst));
	if (s.show_calls && s.calls_seen() == calls)
		s.note("no driver entry called");
}

/* The record's ends: SRC, then DST unless dst_optional and none is
 * left; a channel may take two words (vpu 0).  The descriptor may follow
 * when fd_last is set. */
media_bind_param take_record(args &a, bool dst_optional, bool fd_last,
			     std::string &fd)
{
	media_bind_param rec = { 0, 0 };
	if (a.empty())
		throw input_error(dst_optional ? "give SRC"
					       : "give SRC and DST");
	rec.src = take_src_id(a);
	if (!a.empty() || !dst_optional) {
		if (a.empty())
			throw input_error("give SRC and DST");
		rec.dst = take_dst_id(a);
	}
	if (a.size() > (fd_last ? 1u : 0u))
		throw input_error("too many arguments");
	if (!a.empty())
		fd = a[0];
	return rec;
}

/* bind SRC DST [FD] */
void cmd_bind(session &s, const args &given)
{
	args a = given;
	std::string fd = take_fd(a);
	media_bind_param rec = take_record(a, false, true, fd);
	bind_command(s, MEDIA_IOC_BIND, rec, fd);
}

/* unbind SRC [DST]: the command reads src alone, dst rides along. */
void cmd_unbind(session &s, const args &given)
{
	args a = given;
	std::string fd = take_fd(a);
	media_bind_param rec = take_record(a, true, false, fd);
	bind_command(s, MEDIA_IOC_UNBIND, rec, fd);
}

/* getbind SRC [DST [FD]]: one end given, the other 0. */
void cmd_getbind(session &s, const args &given)
{
	args a = given;
	std::string fd = take_fd(a);
	media_bind_param rec = take_record(a, true, true, fd);
	bind_command(s, MEDIA_IOC_GETBIND, rec, fd);
}

void cmd_version(session &s, const args &given)
{
	args a = given;
	std::string fd_word = take_fd(a);
	if (a.size() > 1)
		throw input_error("too many arguments");
	if (a.size() == 1)
		fd_word = a[0];
	int fd = s.device_fd(fd_word);
	media_version rec = {};
	long ret = host_ioctl(fd, MEDIA_IOC_GET_VERSION, (unsigned long)&rec);
	s.result("ioctl(" + std::to_string(fd) +
		 ", MEDIA_IOC_GET_VERSION, &version) = " + result_text(ret));
	s.detail("record after: {build_date " + hex(rec.build_date) +
		 ", sw_version " + std::to_string(rec.sw_version) +
		 ", hw_version " + std::to_string(rec.hw_version) + "}");
}

/* A command code: a number or a MEDIA_IOC_ name; -1 when the word is
 * neither (so that it can be a descriptor). */
int64_t command_code(const std::string &word)
{
	for (uint32_t code = MEDIA_IOC_BIND; code <= MEDIA_IOC_GET_VERSION;
	     code++)
		if (word == command_name(code))
			return code;
	uint32_t n = parse_u32(word);
	/* Descriptors are small; codes are not. */
	return n >= 0x10000 ? (int64_t)n : -1;
}

/* The largest record a command number's size field can give, in words. */
const size_t max_record_words = 0x3fff / 4 + 1;

/* "{0x1, 0, 0x2}" */
std::string words_text(const std::vector<uint32_t> &words)
{
	std::string text = "{";
	for (size_t i = 0; i < words.size(); i++)
		text += (i ? ", " : "") + hex(words[i]);
	return text + "}";
}

/* ioctl [FD] CODE [WORD... | null | bad] */
void cmd_ioctl(session &s, const args &given)
{
	args a = given;
	std::string fd_word = take_fd(a);
	if (a.empty())
		throw input_error("give a command code");
	int64_t code = command_code(a[0]);
	if (code < 0) {
		fd_word = a[0];
		a.erase(a.begin());
		if (a.empty())
			throw input_error("give a command code after the "
					  "descriptor");
		code = command_code(a[0]);
		if (code < 0)
			code = parse_u32(a[0]);
	}
	a.erase(a.begin());
	int fd = s.device_fd(fd_word);
	uint32_t cmd = (uint32_t)code;
	/* The record: the words given, at least as many as the command's
	 * number says it carries (its size field, bits 16 to 29), and three
	 * at least, the control device's records; the rest zero, and shown. */
	size_t given_words = a.size() == 1 && (a[0] == "null" || a[0] == "bad")
				     ? 0
				     : a.size();
	if (given_words > max_record_words)
		throw input_error("a record has at most " +
				  std::to_string(max_record_words) +
				  " words, the largest size a command "
				  "number carries");
	size_t coded_words = (((cmd >> 16) & 0x3fff) + 3) / 4;
	std::vector<uint32_t> rec(
		std::max({ given_words, coded_words, (size_t)3 }), 0);
	unsigned long arg = (unsigned long)rec.data();
	std::string shown;
	if (given_words == 0 && a.size() == 1) {
		arg = a[0] == "null" ? 0 : bad_address;
		shown = a[0] == "null" ? "NULL" : hex(bad_address);
	} else {
		for (size_t i = 0; i < a.size(); i++)
			rec[i] = parse_u32(a[i]);
		shown = words_text(rec);
	}
	const char *name = command_name(cmd);
	long ret = host_ioctl(fd, cmd, arg);
	s.result("ioctl(" + std::to_string(fd) + ", " +
		 (name ? name : hex(cmd)) + ", " + shown +
		 ") = " + result_text(ret));
	if (arg == (unsigned long)rec.data())
		s.detail("record after: " + words_text(rec));
}

} /* namespace */

const command_family &device_commands()
{
	static const command_family f = {
		"The control device " MEDIA_DEVICE_PATH,
		{
			{ "open", "", "open [dev|proc|PATH]",
			  "open the control device or a file: its fd", 0, 1,
			  cmd_open,
			  "An open of the control device clears the module's "
			  "channel tables, its\nprovider list and the software "
			  "PTS. The commands below use the control\ndevice "
			  "opened last, or the descriptor given as fd=N." },
			{ "close", "", "close [FD]",
			  "close a descriptor (the device opened last)", 0, 1,
			  cmd_close },
			{ "bind", "", "bind SRC DST [fd=N]",
			  "MEDIA_IOC_BIND: bind a source to a destination", 2,
			  6, cmd_bind,
			  "SRC and DST are numbers (0x100 is VPU channel 0 as "
			  "a source and encoder\nchannel 0 as a destination; "
			  "0x500 the VOU, 0x600 the auxiliary) or "
			  "names:\nvpu0..vpu3, enc0..enc7, vou, aux, none "
			  "(0), or a driver and its channel: vpu 0,\nenc 5, "
			  "enc 0x105." },
			{ "unbind", "", "unbind SRC [DST] [fd=N]",
			  "MEDIA_IOC_UNBIND: drop the source's binding", 1, 5,
			  cmd_unbind,
			  "The command reads only the record's src; a DST "
			  "given rides along unread." },
			{ "getbind", "query", "getbind SRC [DST] [fd=N]",
			  "MEDIA_IOC_GETBIND: ask one end (other one 0)", 1, 6,
			  cmd_getbind,
			  "Give exactly one end and 0 for the other: getbind "
			  "0x100 0 (or getbind\n0x100) asks VPU channel 0, "
			  "getbind 0 0x500 asks the VOU." },
			{ "version", "", "version [fd=N]",
			  "MEDIA_IOC_GET_VERSION: the version record", 0, 2,
			  cmd_version },
			{ "ioctl", "", "ioctl [FD] CODE [WORD... | null | bad]",
			  "any command code, with a record of any size", 1, -1,
			  cmd_ioctl,
			  "CODE is a number or a name (MEDIA_IOC_BIND ...); a "
			  "descriptor may come\nfirst. The record holds the "
			  "WORDs given, and as many words as CODE's\nsize "
			  "field says (bits 16 to 29), three at least; the "
			  "words not given\nare zero, and all are shown. null "
			  "passes a null argument, bad an address\noutside "
			  "the process.\n"
			  "Example: ioctl 0xc0044d04 null gives -501 "
			  "MEDIA_ERR_FAILED.\nA loaded module's device takes "
			  "its own codes after its descriptor:\nopen "
			  "/dev/scratch, then ioctl 4 0x5301 0." },
		},
	};
	return f;
}

} /* namespace sim */
