/* The module: load, unload, identity, the machine's clock and faults. */
#include "commands.h"
#include "drivers/ref_driver.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

/* insmod media_process, rmmod media_process.ko: the module's name may be
 * given, as to the tools. */
void check_module_name(const args &a)
{
	// Only these two spellings pass. The callers check first, so a wrong name throws before the
	// module is touched.
	if (!a.empty() && a[0] != "media_process" && a[0] != "media_process.ko")
		throw input_error("the module is media_process, not " +
				  quote_token(a[0]));
}

void cmd_load(session &s, const args &a)
{
	check_module_name(a);
	s.result("load: " + result_text(host_module_load()));
}

/* As on the target, the module cannot go while a driver that uses its
 * functions still has channels registered with it. */
std::string drivers_using_module()
{
	// Each driver is meant to appear once, but a name is compared only with the last one added.
	// This relies on ref::channels() keeping the channels of one driver next to each other.
	std::vector<std::string> users;
	for (const ref::chan *c : ref::channels())
		if (c->registered &&
		    (users.empty() || users.back() != c->driver))
			users.push_back(c->driver);
	// The empty string is the answer for "none", and cmd_unload tests for it.
	if (users.empty())
		return "";
	// Builds a phrase for use inside a sentence: users a, b and c give "the a, b and c drivers",
	// and a alone gives "the a driver".
	std::string text = "the " + users[0];
	for (size_t i = 1; i < users.size(); i++)
		text += (i + 1 == users.size() ? " and " : ", ") + users[i];
	return text + (users.size() > 1 ? " drivers" : " driver");
}

void cmd_unload(session &s, const args &a)
{
	check_module_name(a);
	std::string users = drivers_using_module();
	// Refused here without calling host_module_unload, as the reference drivers are tracked on
	// this side. When the module is not loaded the check is skipped, and the host's own answer is
	// shown.
	if (host_module_loaded() && !users.empty()) {
		s.result("unload: " + result_text(-16) +
			 ": media_process is in use by " + users +
			 "; 'unregister all' first");
		return;
	}
	int ret = host_module_unload();
	s.result("unload: " + result_text(ret));
	// The same number from the host is explained by listing the descriptors this session has open.
	if (ret == -16)
		for (const auto &[fd, path] : s.fds)
			s.detail("descriptor " + std::to_string(fd) + " (" +
				 path + ") is open");
}

/* "title: a b c", wrapped at 79 columns under the first word. */
void list_words(session &s, const std::string &title,
		const std::vector<std::string> &words)
{
	std::string line = title;
	for (const std::string &w : words) {
		// The 1 is the blank before the word, so a line may be exactly 79 characters long.
		if (line.size() + 1 + w.size() > 79) {
			s.result(line);
			// Indented by the title's length; the blank added before each word then lines it up
			// with the first word above.
			line = std::string(title.size(), ' ');
		}
		line += " " + w;
	}
	// An empty list prints nothing, not even its title.
	if (!words.empty())
		s.result(line);
}

void cmd_modinfo(session &s, const args &a)
{
	check_module_name(a);
	// These are only the names to ask about; host_symbol_exported decides under which title each
	// is printed. A function missing from this table appears in neither list.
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
		// May be null, which is shown as "(none)".
		const char *v = host_module_info(key);
		s.result(std::string(key) + ": " + (v ? v : "(none)"));
	}
	s.result(std::string("loaded: ") +
		 (host_module_loaded() ? "yes" : "no"));
	std::vector<std::string> yes, no;
	// The condition picks the list to append to, so both keep the order of the table.
	for (const char *name : exported)
		(host_symbol_exported(name) ? yes : no).push_back(name);
	list_words(s, "exported:", yes);
	list_words(s, "not exported:", no);
}

// Used by cmd_fail to check a name and by fail_services to hand the names out. The error message
// in cmd_fail repeats them as text, so a new name goes there too.
const char *const services[] = { "misc_register",     "__arm_ioremap",
				 "create_proc_entry", "clk_get",
				 "clk_enable",	      "seq_open" };

void cmd_fail(session &s, const args &a)
{
	// Stays empty unless a word matches exactly, which makes empty the sign for an unknown
	// service.
	std::string service;
	for (const char *known : services)
		if (a[0] == known)
			service = known;
	if (service.empty())
		throw input_error(
			quote_token(a[0]) +
			" is not a service: misc_register, __arm_ioremap, "
			"create_proc_entry, clk_get, clk_enable, seq_open");
	// The code used when none is given. The word "off" becomes 0, and so does a typed 0, so both
	// end the failure.
	long code = -12;
	if (a.size() > 1)
		code = a[1] == "off" ? 0 : parse_i32(a[1]);
	// The host judges the range, and its refusal is turned into an input error before any result
	// is printed.
	if (host_fail(service.c_str(), code) != 0)
		throw input_error(service + " cannot return " +
				  std::to_string(code) +
				  ": an error number from -4095 to -1");
	// The wording follows what the kernel function returns: __arm_ioremap and create_proc_entry
	// give a pointer that is null on failure, so for them the code is left out of the text.
	if (code == 0)
		s.result(service + " works again");
	else if (service == "__arm_ioremap" || service == "create_proc_entry")
		s.result(service + " returns null from now on");
	else
		s.result(service + " fails with " + result_text(code) +
			 " from now on");
}

void cmd_clock(session &s, const args &a)
{
	uint32_t hz = parse_u32(a[0]);
	// The host's rate changes at once, loaded or not; a module that is already loaded gets the
	// extra line below.
	host_clock_set_rate("pts_clk", hz);
	s.result("pts_clk runs at " + std::to_string(hz) + " Hz");
	if (host_module_loaded())
		s.detail("the module read the rate when it loaded: unload and "
			 "load it to use this one");
}

void cmd_reset(session &s, const args &)
{
	// Goes through the session, not the host alone, because the drivers are put back as well.
	s.reset_machine();
	s.result("reset: the machine and the drivers are as at the start");
}

} /* namespace */

const command_family &module_commands()
{
	static const command_family f = {
		"The module",
		{
			{ "load", "insmod", "load [media_process]",
			  "load the module (runs its start)", 0, 1, cmd_load },
			{ "unload", "rmmod", "unload [media_process]",
			  "unload the module (runs its stop)", 0, 1, cmd_unload,
			  "Refused with -16 EBUSY while a file of the module "
			  "is open, or while a\nreference driver has channels "
			  "registered, as on the target." },
			{ "modinfo", "info", "modinfo [media_process]",
			  "name, description, version, exported functions", 0,
			  1, cmd_modinfo },
			{ "clock", "", "clock HZ",
			  "set the rate of pts_clk (read by the next load)", 1,
			  1, cmd_clock },
			{ "fail", "", "fail SERVICE [CODE|off]",
			  "make a kernel service fail (CODE: -12)", 1, 2,
			  cmd_fail,
			  "SERVICE is misc_register, __arm_ioremap, "
			  "create_proc_entry, clk_get,\nclk_enable or "
			  "seq_open. The failure holds until 'fail SERVICE "
			  "off' or reset.\nExample: fail __arm_ioremap, then "
			  "load: the start fails with -12." },
			{ "reset", "", "reset",
			  "the machine and the drivers back to their start", 0,
			  0, cmd_reset },
		},
	};
	return f;
}

std::vector<std::string> fail_services()
{
	// A fresh copy in table order, so the caller may change it without affecting cmd_fail.
	return { std::begin(services), std::end(services) };
}

} /* namespace sim */
