/* The module: load, unload, the machine's clock and faults. */
#include "commands.h"
#include "drivers/ref_driver.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

/* load media_process, unload media_process.ko: the module's name may be
 * given, as to the tools. */
void check_module_name(const args &a)
{
	// The match is exact: a path or "media-process" is refused.
	if (!a.empty() && a[0] != "media_process" && a[0] != "media_process.ko")
		throw input_error("the module is media_process, not " +
				  quote_token(a[0]));
}

void cmd_load(session &s, const args &a)
{
	check_module_name(a);
	s.result("load: " + result_text(host_module_load()));
}

void cmd_unload(session &s, const args &a)
{
	check_module_name(a);
	std::string users = drivers_using_module();
	// An unload when nothing is loaded skips this refusal and gets the host's own answer. When
	// drivers hold channels, the host is not asked at all and the module stays loaded.
	if (host_module_loaded() && !users.empty()) {
		s.result("unload: " + result_text(-16) +
			 ": media_process is in use by " + users +
			 "; 'unregister all' first");
		return;
	}
	int ret = host_module_unload();
	s.result("unload: " + result_text(ret));
	// Only a busy refusal is explained: first the modules using its functions, then this session's
	// open descriptors on its two files. Both may apply at once.
	if (ret != -16)
		return;
	for (const std::string &user : module_users("media_process"))
		s.detail("the module " + user + " uses its functions: 'rmmod " +
			 user + "' first");
	for (const auto &[fd, path] : s.fds)
		if (path == MEDIA_DEVICE_PATH || path == MEDIA_PROC_PATH)
			s.detail("descriptor " + std::to_string(fd) + " (" +
				 path + ") is open");
}

/* The services as the kit lists them: "a, b or c", on one line, or with a
 * line break wherever a line would pass 72 columns, the first line taking
 * lead columns before the list. */
std::string services_text(bool wrap = false, size_t lead = 0)
{
	std::vector<std::string> names = fail_services();
	std::string text;
	size_t column = lead;
	for (size_t i = 0; i < names.size(); i++) {
		// For three names the endings are ",", " or" and nothing, which gives "a, b or c". The
		// ending is part of the word, so a line break never parts it from its name.
		std::string word = names[i] + (i + 2 < names.size()    ? ","
					       : i + 2 == names.size() ? " or"
								       : "");
		if (i > 0) {
			// The 1 is the space before the word. The first word is never moved to a new line,
			// whatever lead is.
			bool fits = !wrap || column + 1 + word.size() <= 72;
			text += fits ? " " : "\n";
			column = fits ? column + 1 : 0;
		}
		text += word;
		column += word.size();
	}
	return text;
}

void cmd_fail(session &s, const args &a)
{
	int returns_null = 0;
	const char *service = nullptr;
	// The loop stops at the match, which leaves returns_null describing that service; one more
	// call could overwrite it.
	for (unsigned i = 0; !service; i++) {
		const char *known = host_fault_service(i, &returns_null);
		if (!known)
			break;
		if (a[0] == known)
			service = known;
	}
	if (!service)
		throw input_error(quote_token(a[0]) +
				  " is not a service: " + services_text());
	long code = -12;
	// "off" is code 0, so "fail SERVICE 0" does the same. Without a code the failure is -12, out
	// of memory.
	if (a.size() > 1)
		code = a[1] == "off" ? 0 : parse_i32(a[1]);
	if (host_fail(service, code) != 0)
		throw input_error(std::string(service) + " cannot return " +
				  std::to_string(code) +
				  ": an error number from -4095 to -1");
	// Tested before returns_null, as a service that returns null must also be reported as working
	// once switched off.
	if (code == 0)
		s.result(std::string(service) + " works again");
	else if (returns_null)
		s.result(std::string(service) + " returns null from now on");
	else
		s.result(std::string(service) + " fails with " +
			 result_text(code) + " from now on");
}

void cmd_clock(session &s, const args &a)
{
	uint32_t hz = parse_u32(a[0]);
	host_clock_set_rate("pts_clk", hz);
	s.result("pts_clk runs at " + std::to_string(hz) + " Hz");
	// The new rate is set either way; this only tells the user that the loaded module does not
	// follow it.
	if (host_module_loaded())
		s.detail("the module read the rate when it loaded: unload and "
			 "load it to use this one");
}

void cmd_reset(session &s, const args &)
{
	s.reset_machine();
	s.result("reset: the machine and the drivers are as at the start");
}

} /* namespace */

/* As on the target, the module cannot go while a driver that uses its
 * functions still has channels registered with it. */
std::string drivers_using_module()
{
	ref::refresh();
	std::vector<std::string> users;
	// Only the last name added is compared, so a driver is named once as long as its channels
	// stand together in the list.
	for (const ref::chan *c : ref::channels())
		if (c->registered &&
		    (users.empty() || users.back() != c->driver))
			users.push_back(c->driver);
	if (users.empty())
		return "";
	// Three users read "the a, b and c drivers", one reads "the a driver". The callers take an
	// empty text to mean that no driver holds a channel.
	std::string text = "the " + users[0];
	for (size_t i = 1; i < users.size(); i++)
		text += (i + 1 == users.size() ? " and " : ", ") + users[i];
	return text + (users.size() > 1 ? " drivers" : " driver");
}

const command_family &module_commands()
{
	// Static because the table below keeps a pointer to its characters, so it must be built first
	// and outlive the call. The lead of 11 is the length of "SERVICE is ".
	static const std::string fail_details =
		"SERVICE is " + services_text(true, 11) +
		".\nThe failure holds until 'fail SERVICE off' or reset.\n"
		"Example: fail __arm_ioremap, then load: the start fails with "
		"-12.";
	static const command_family f = {
		"The module media_process",
		{
			{ "load", "", "load [media_process]",
			  "load the module (runs its start)", 0, 1, cmd_load },
			{ "unload", "", "unload [media_process]",
			  "unload the module (runs its stop)", 0, 1, cmd_unload,
			  "Refused with -16 EBUSY while a file of the module "
			  "is open, while a\nreference driver has channels "
			  "registered, or while a module loaded by\ninsmod "
			  "uses its functions, as on the target." },
			{ "clock", "", "clock HZ",
			  "set the rate of pts_clk (read by the next load)", 1,
			  1, cmd_clock },
			{ "fail", "", "fail SERVICE [CODE|off]",
			  "make a kernel service fail (CODE: -12)", 1, 2,
			  cmd_fail, fail_details.c_str() },
			{ "reset", "", "reset",
			  "the machine and the drivers back to their start", 0,
			  0, cmd_reset },
		},
	};
	return f;
}

std::vector<std::string> fail_services()
{
	std::vector<std::string> names;
	// Indexes run from 0 up to the first null, and the names keep the host's order.
	for (unsigned i = 0; host_fault_service(i, nullptr); i++)
		names.push_back(host_fault_service(i, nullptr));
	return names;
}

} /* namespace sim */
