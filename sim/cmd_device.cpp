/* The control device: open, close and its four commands. */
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

int open_file(session &s, const std::string &path, bool show)
{
	int fd = host_open(path.c_str());
	if (show || fd < 0)
		s.result("open(\"" + path + "\") = " +
			 (fd >= 0 ? std::to_string(fd) : result_text(fd)));
	if (fd < 0 && !host_module_loaded())
		s.detail("the module is not loaded");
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
	return fd;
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
	s.detail("record after: " + bind_record_text(rec.src, rec.dst, true));
	if (s.show_calls && s.calls_seen() == calls)
		s.note("no driver entry called");
}

void cmd_bind(session &s, const args &a)
{
	media_bind_param rec = { parse_src_id(a[0]), parse_dst_id(a[1]) };
	bind_command(s, MEDIA_IOC_BIND, rec, a.size() > 2 ? a[2] : "");
}

void cmd_unbind(session &s, const args &a)
{
	/* The command reads only src; dst is shown as 0. */
	media_bind_param rec = { parse_src_id(a[0]), 0 };
	bind_command(s, MEDIA_IOC_UNBIND, rec, a.size() > 1 ? a[1] : "");
}

void cmd_getbind(session &s, const args &a)
{
	media_bind_param rec = { parse_src_id(a[0]), parse_dst_id(a[1]) };
	bind_command(s, MEDIA_IOC_GETBIND, rec, a.size() > 2 ? a[2] : "");
}

void cmd_version(session &s, const args &a)
{
	int fd = s.device_fd(a.empty() ? "" : a[0]);
	media_version rec = {};
	long ret = host_ioctl(fd, MEDIA_IOC_GET_VERSION, (unsigned long)&rec);
	s.result("ioctl(" + std::to_string(fd) +
		 ", MEDIA_IOC_GET_VERSION, &version) = " + result_text(ret));
	s.detail("record after: {build_date " + hex(rec.build_date) +
		 ", sw_version " + std::to_string(rec.sw_version) +
		 ", hw_version " + std::to_string(rec.hw_version) + "}");
}

void cmd_ioctl(session &s, const args &a)
{
	int fd = s.open_fd(a[0]);
	uint32_t cmd = parse_u32(a[1]);
	uint32_t rec[3] = { 0, 0, 0 };
	unsigned long arg = (unsigned long)rec;
	std::string shown;
	if (a.size() == 3 && (a[2] == "null" || a[2] == "bad")) {
		arg = a[2] == "null" ? 0 : bad_address;
		shown = a[2] == "null" ? "NULL" : hex(bad_address);
	} else {
		if (a.size() > 5)
			throw input_error("a record has at most three words");
		for (size_t i = 2; i < a.size(); i++)
			rec[i - 2] = parse_u32(a[i]);
		shown = "{" + hex(rec[0]) + ", " + hex(rec[1]) + ", " +
			hex(rec[2]) + "}";
	}
	const char *name = command_name(cmd);
	long ret = host_ioctl(fd, cmd, arg);
	s.result("ioctl(" + std::to_string(fd) + ", " +
		 (name ? name : hex(cmd)) + ", " + shown +
		 ") = " + result_text(ret));
	if (arg == (unsigned long)rec)
		s.detail("record after: {" + hex(rec[0]) + ", " + hex(rec[1]) +
			 ", " + hex(rec[2]) + "}");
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
			  "opened last, or the descriptor FD." },
			{ "close", "", "close [FD]",
			  "close a descriptor (the device opened last)", 0, 1,
			  cmd_close },
			{ "bind", "", "bind SRC DST [FD]",
			  "MEDIA_IOC_BIND: bind a source to a destination", 2,
			  3, cmd_bind,
			  "SRC and DST are numbers (0x100 is VPU channel 0 as "
			  "a source and encoder\nchannel 0 as a destination; "
			  "0x500 the VOU, 0x600 the auxiliary) or "
			  "names:\nvpu0..vpu3, enc0..enc7, vou, aux, none "
			  "(0)." },
			{ "unbind", "", "unbind SRC [FD]",
			  "MEDIA_IOC_UNBIND: drop the source's binding", 1, 2,
			  cmd_unbind },
			{ "getbind", "query", "getbind SRC DST [FD]",
			  "MEDIA_IOC_GETBIND: ask one end (other one 0)", 2, 3,
			  cmd_getbind,
			  "Give exactly one end and 0 for the other: getbind "
			  "0x100 0 asks VPU\nchannel 0, getbind 0 0x500 asks "
			  "the VOU." },
			{ "version", "", "version [FD]",
			  "MEDIA_IOC_GET_VERSION: the version record", 0, 1,
			  cmd_version },
			{ "ioctl", "", "ioctl FD CODE [WORD... | null | bad]",
			  "any command code, a record of up to 3 words", 2, 5,
			  cmd_ioctl,
			  "null passes a null argument, bad an address outside "
			  "the process.\nExample: ioctl 3 0xc0044d04 null "
			  "gives -501 MEDIA_ERR_FAILED." },
		},
	};
	return f;
}

} /* namespace sim */
