/* The kernel log, the way dmesg shows it. */
#include "commands.h"
#include "media_host.h"
#include "parse.h"

namespace sim
{

namespace
{

void cmd_dmesg(session &s, const args &a)
{
	bool show = true, clear = false;
	if (!a.empty()) {
		if (a[0] == "-c")
			clear = true;
		else if (a[0] == "-C")
			show = false, clear = true;
		else
			throw input_error(quote_token(a[0]) +
					  " is not -c or -C");
	}
	if (show) {
		unsigned count = host_log_line_count();
		for (unsigned i = 0; i < count; i++) {
			int level;
			const char *text = host_log_line(i, &level);
			s.result(log_line_text(level, text ? text : ""));
		}
	}
	if (clear)
		host_log_clear();
	s.log_seen();
}

void cmd_set(session &s, const args &a)
{
	struct setting {
		const char *name;
		bool session::*flag;
		const char *what;
	};
	static const setting settings[] = {
		{ "calls", &session::show_calls,
		  "the driver entries the module calls" },
		{ "log", &session::show_log,
		  "the kernel log lines each command writes" },
		{ "echo", &session::echo,
		  "each command line before its output" },
	};
	for (const setting &st : settings) {
		if (!a.empty() && a[0] != st.name)
			continue;
		if (a.size() == 2)
			s.*st.flag = parse_on_off(a[1]);
		s.result(std::string(st.name) + (s.*st.flag ? " on " : " off") +
			 "  (shows " + st.what + ")");
		if (!a.empty())
			return;
	}
	if (!a.empty())
		throw input_error(quote_token(a[0]) +
				  " is not calls, log or echo");
}

} /* namespace */

const command_family &log_commands()
{
	static const command_family f = {
		"The kernel log and what is shown",
		{
			{ "dmesg", "log", "dmesg [-c | -C]",
			  "the kernel log (-c: then clear; -C: clear)", 0, 1,
			  cmd_dmesg,
			  "Levels show as names: err, notice, debug ... A line "
			  "written without a\nlevel (the version banner) shows "
			  "as warn, the kernel's default level.\nThe prefix "
			  "'function line: ' is the module's own. Each command "
			  "also\nshows the lines it wrote, behind 'log' (see "
			  "'set log')." },
			{ "set", "", "set [calls|log|echo on|off]",
			  "what is printed besides results", 0, 2, cmd_set },
		},
	};
	return f;
}

} /* namespace sim */
