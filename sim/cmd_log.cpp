/* The kernel log, the way dmesg shows it. */
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "media_host.h"
#include "parse.h"

namespace sim
{

namespace
{

/* -l err,notice: a bit per level, 0 to 7. */
unsigned parse_levels(const std::string &list)
{
	// Names become bits by their level number: "err,notice" sets bits 3 and 5, giving 0x28. A
	// repeated name changes nothing.
	unsigned levels = 0;
	size_t start = 0;
	for (;;) {
		size_t comma = list.find(',', start);
		// For the last name comma is npos, and substr stops at the end of the list. A trailing
		// comma leaves an empty name, which is refused below.
		std::string name = list.substr(start, comma - start);
		int level = -1;
		for (int l = 0; l < 8; l++)
			if (name == level_name(l))
				level = l;
		if (level < 0)
			throw input_error(
				quote_token(name) +
				" is not a level: emerg, alert, crit, err, "
				"warn, notice, info or debug");
		levels |= 1u << level;
		if (comma == std::string::npos)
			return levels;
		start = comma + 1;
	}
}

void cmd_dmesg(session &s, const args &a)
{
	bool show = true, clear = false;
	unsigned levels = 0xff;
	for (size_t i = 0; i < a.size(); i++) {
		if (a[i] == "-c") {
			clear = true;
		} else if (a[i] == "-C") {
			// Nothing sets show back to true, so -C wins over -c in either order.
			show = false, clear = true;
		} else if (a[i] == "-l") {
			if (i + 1 == a.size())
				throw input_error("-l needs a level");
			// Steps over the list word as well; a second -l replaces the first rather than adding
			// to it.
			levels = parse_levels(a[++i]);
		} else {
			throw input_error(quote_token(a[i]) +
					  " is not -c, -C or -l LEVEL");
		}
	}
	if (show) {
		/* Lines overwritten before this read, or while it read. */
		uint64_t lost = host_log_lost();
		// Lines are held back until the walk ends, because the count of lost lines goes first and
		// can still grow during the walk.
		std::vector<std::string> shown;
		log_record line;
		for (uint64_t seq = host_log_first(); read_log_line(seq, line);
		     seq = line.entry.seq + 1) {
			// The record returned may be later than the one asked for: asking for 10 and getting
			// 13 adds 3. This comes before the level filter, so lines that are merely filtered out
			// do not count as lost.
			lost += line.entry.seq - seq;
			int level = line.entry.level;
			/* A line without a marker has the default level. */
			if (!(levels & (1u << (level < 0 ? 4 : level))))
				continue;
			shown.push_back(log_stamp(line.entry.ns) +
					log_line_text(level, line.text));
		}
		if (lost)
			s.result("(" + std::to_string(lost) +
				 " earlier lines dropped: the log keeps the "
				 "newest 128 KiB)");
		for (const std::string &l : shown)
			s.result(l);
	}
	// Clearing follows the walk, so -c still shows what it removes.
	if (clear)
		host_log_clear();
	s.log_seen();
}

void cmd_set(session &s, const args &a)
{
	struct setting {
		const char *name;
		// A pointer to a member, so one constant table serves whichever session is passed in.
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
	// With no arguments every setting is printed; with a name only that one is, after being
	// changed if a second word is given.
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
	// A matching name has already returned inside the loop, so a name that gets here is unknown.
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
			{ "dmesg", "log",
			  "dmesg [-c | -C] [-l LEVEL[,LEVEL]...]",
			  "the kernel log (-c: then clear; -C: clear)", 0, 4,
			  cmd_dmesg,
			  "Each line shows when it was written, in seconds "
			  "since the module was\nloaded ([    0.000153]), then "
			  "its level: emerg, alert, crit, err, warn,\nnotice, "
			  "info, debug. A line written without a level (the "
			  "version banner)\nshows as warn, the kernel's "
			  "default "
			  "level. -l shows the given levels only.\nThe prefix "
			  "'function line: ' is the module's own. Each command "
			  "also\nshows the lines it wrote, behind 'log' (see "
			  "'set log'). The log keeps the newest\n128 KiB, as "
			  "the kernel's buffer: a first line says how many "
			  "older\nlines were dropped." },
			{ "set", "", "set [calls|log|echo on|off]",
			  "what is printed besides results", 0, 2, cmd_set },
		},
	};
	return f;
}

} /* namespace sim */
