/* Time: the PTS counter, the software PTS, the time of day, frames. */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "interrupt.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

// Each command here turns its words into calls on the host clock and counter or on the media
// functions, then reports through the session. The session also remembers the chosen modes
// (counter running, time fixed, clock virtual), because the printed state comes from those flags
// and not from the host. A mode change therefore has to update the host and the flag together.
// Malformed words raise input_error, which run_line turns into a message with the usage. The table
// at the end binds the handlers to names and argument limits, and handlers such as cmd_sleep rely
// on those limits when they index their arguments.
void cmd_counter(session &s, const args &a)
{
	if (a.empty() || (a.size() == 1 && a[0] == "get")) {
		/* just show it */
	} else if ((a[0] == "run" || a[0] == "start") && a.size() == 1) {
		// The host call and the flag go in pairs: the result line reads only the flag, so changing
		// one alone would show a wrong state.
		host_pts_counter_run(1);
		s.counter_running = true;
	} else if (a[0] == "stop" && a.size() == 1) {
		host_pts_counter_run(0);
		s.counter_running = false;
	} else if (a[0] == "add" && a.size() == 2) {
		host_pts_counter_set(host_pts_counter_get() + parse_u32(a[1]));
	} else if (a.size() == 1 || (a.size() == 2 && a[0] == "set")) {
		// back() is the value in both accepted forms, "counter 5" and "counter set 5". A lone word
		// that is no subcommand also lands here and is left to parse_u32.
		host_pts_counter_set(parse_u32(a.back()));
	} else {
		throw input_error("give a value, run, stop or add N");
	}
	s.result("counter: " + hex32(host_pts_counter_get()) +
		 (s.counter_running ? " (running at the rate of pts_clk)"
				    : " (stopped)"));
}

void cmd_pts(session &s, const args &a)
{
	if (a.size() == 2 && a[0] == "set") {
		// The value is parsed before the module is asked for, so a malformed number is reported
		// first and set_pts_soft64 is not reached.
		uint64_t v = parse_u64(a[1]);
		s.need_module();
		s.result("set_pts_soft64(" + hex64(v) +
			 ") = " + result_text(set_pts_soft64(v)));
		return;
	}
	if (!a.empty() && !(a.size() == 1 && a[0] == "get"))
		throw input_error("give nothing, or set VALUE");
	s.need_module();
	s.result("get_pts() = " + hex32(get_pts()));
	s.result("get_pts_soft64() = " + hex64(get_pts_soft64()));
	s.result("get_pts_rate() = " + std::to_string(get_pts_rate()) + " Hz");
}

/* SEC, SEC USEC or SEC.FFFFFF */
void parse_time(const args &a, long &sec, long &usec)
{
	std::string whole = a[0];
	usec = 0;
	size_t dot = whole.find('.');
	if (dot != std::string::npos) {
		std::string frac = whole.substr(dot + 1);
		whole = whole.substr(0, dot);
		// A fraction excludes a separate USEC argument. More than six digits are refused rather
		// than cut, and the digit test keeps out signs and prefixes that parse_u32 might judge
		// differently.
		if (a.size() > 1 || frac.empty() || frac.size() > 6 ||
		    frac.find_first_not_of("0123456789") != std::string::npos)
			throw input_error(quote_token(a[0]) +
					  " is not a time like 100.040000");
		// Zeros go on the right to keep the decimal place: in "1.5" the fraction "5" becomes
		// "500000", which is 500000 microseconds and not 5.
		frac.resize(6, '0');
		usec = (long)parse_u32(frac);
	} else if (a.size() > 1) {
		uint32_t u = parse_u32(a[1]);
		if (u > 999999)
			throw input_error("microseconds are 0 to 999999");
		usec = (long)u;
	}
	sec = (long)parse_u32(whole);
}

std::string time_text(long sec, long usec)
{
	char buf[40];
	// The six-digit padding keeps small fractions readable as decimals: 100 s and 40 us print as
	// 100.000040.
	snprintf(buf, sizeof(buf), "%ld.%06ld", sec, usec);
	return buf;
}

void cmd_time(session &s, const args &given)
{
	// The arguments are const, so a copy is made from which an optional leading "set" can be
	// dropped. "time set" alone then becomes a plain query.
	args a = given;
	if (!a.empty() && a[0] == "set")
		a.erase(a.begin());
	if (a.size() == 1 && a[0] == "real") {
		host_time_real();
		s.time_fixed = false;
	} else if (!a.empty()) {
		parse_time(a, s.time_sec, s.time_usec);
		host_time_set(s.time_sec, s.time_usec);
		s.time_fixed = true;
	}
	s.result(s.time_fixed ? "time of day: " +
					time_text(s.time_sec, s.time_usec) +
					" (fixed)"
			      : "time of day: the real clock");
}

void cmd_frame(session &s, const args &a)
{
	if (!a.empty()) {
		if (a[0] != "reset")
			throw input_error(quote_token(a[0]) + " is not reset");
		// Only the session's record is cleared. The return comes before need_module, so a reset
		// does not ask for the module.
		s.frame = {};
		s.result("the frame record is zero again");
		return;
	}
	s.need_module();
	// The same record is handed over on every call, so a call starts from what the previous one
	// left there. A local record would lose that history.
	int32_t ret = media_frmrate_status(&s.frame);
	const media_frmrate &f = s.frame;
	s.result("media_frmrate_status(&frame) = " + result_text(ret));
	s.detail("record after: {last " +
		 time_text(f.last_time.tv_sec, f.last_time.tv_usec) + ", now " +
		 time_text(f.now_time.tv_sec, f.now_time.tv_usec) +
		 ", meantime " + std::to_string(f.meantime) + ", count " +
		 std::to_string(f.count) + "}");
	// The rate comes back as one packed word, from which the two macros take numerator and
	// denominator. The hex form shows the word itself.
	uint32_t fps = meantime2fps(f.meantime);
	s.detail("meantime2fps(" + std::to_string(f.meantime) + ") = " +
		 hex32(fps) + " (" + std::to_string(MEDIA_FPS_NUM(fps)) + "/" +
		 std::to_string(MEDIA_FPS_DEN(fps)) + " frames a second)");
}

void cmd_sleep(session &s, const args &a)
{
	// The table demands exactly one argument, so a[0] exists.
	uint32_t ms = parse_u32(a[0]);
	if (ms > 60000)
		throw input_error("at most 60000 ms");
	/* The session is free for others while it waits. */
	session_wait during(s);
	/* In steps, so that Ctrl-C at the prompt ends the wait soon. */
	auto start = std::chrono::steady_clock::now();
	// The wait runs on the workstation's steady clock, even when 'uptime virtual' is chosen. A
	// fixed end time keeps oversleeping in one step from adding up over the following ones; with 0
	// ms the loop body is not entered.
	auto end = start + std::chrono::milliseconds(ms);
	for (auto now = start; now < end;
	     now = std::chrono::steady_clock::now()) {
		if (interrupted()) {
			auto done = std::chrono::duration_cast<
				std::chrono::milliseconds>(now - start);
			throw interrupt_error("interrupted after " +
					      std::to_string(done.count()) +
					      " of " + std::to_string(ms) +
					      " ms");
		}
		// The last step shrinks to what is left: 50 ms is about 20, 20 and 10. The cast to the
		// clock's own duration is needed because std::min takes two values of one type.
		std::this_thread::sleep_for(std::min(
			end - now, std::chrono::steady_clock::duration(
					   std::chrono::milliseconds(20))));
	}
	s.result("slept " + std::to_string(ms) + " ms");
}

// Whole milliseconds and the remaining nanoseconds are printed as one decimal, so 5000042 ns gives
// "5.000042 ms".
std::string ms_text(uint64_t ns)
{
	char buf[48];
	snprintf(buf, sizeof(buf), "%llu.%06llu ms",
		 (unsigned long long)(ns / 1000000),
		 (unsigned long long)(ns % 1000000));
	return buf;
}

void cmd_clock(session &s, const args &a)
{
	if (a.size() == 1 && a[0] == "virtual") {
		host_time_use_virtual(1);
		s.virtual_time = true;
	} else if (a.size() == 1 && a[0] == "real") {
		host_time_use_virtual(0);
		s.virtual_time = false;
	} else if (a.size() == 2 && a[0] == "advance") {
		// Advancing is refused on the real clock, judged by the session's flag, which starts to
		// hold once 'uptime virtual' has run.
		if (!s.virtual_time)
			throw input_error("the clock is real: 'uptime "
					  "virtual' first");
		// The cast comes before the multiplication because milliseconds times 1000000 leaves 32
		// bits from 4295 ms on.
		host_time_advance((uint64_t)parse_u32(a[1]) * 1000000u);
	} else if (!a.empty()) {
		throw input_error("give virtual, real or advance MS");
	}
	s.result("uptime: " + ms_text(host_time_now()) +
		 (s.virtual_time ? " (virtual)" : " (real)"));
}

} /* namespace */

const command_family &time_commands()
{
	// The table is static because find_command hands out pointers to its entries, which must stay
	// valid after this call returns.
	static const command_family f = {
		"Time: the PTS counter, the software PTS, the time of day",
		{
			{ "counter", "", "counter [VALUE | run | stop | add N]",
			  "the 32-bit PTS counter: show, set, run, stop", 0, 2,
			  cmd_counter,
			  "run: the counter advances with this machine's "
			  "clock (see 'uptime') at the\nrate of pts_clk (see "
			  "'clock'); stop: it stays where it is." },
			{ "pts", "", "pts [set VALUE]",
			  "read the PTS and its rate, or set the PTS", 0, 2,
			  cmd_pts,
			  "Reading the software PTS carries the counter on "
			  "into its high word, as\nget_pts_soft64 does. The "
			  "conversions are under 'call'." },
			{ "time", "tod", "time [SEC[.USEC] [USEC] | real]",
			  "fix the time of day, or follow the real clock", 0, 3,
			  cmd_time },
			{ "frame", "", "frame [reset]",
			  "one media_frmrate_status call, and the rate", 0, 1,
			  cmd_frame },
			{ "sleep", "", "sleep MS", "wait MS milliseconds", 1, 1,
			  cmd_sleep },
			{ "uptime", "", "uptime [virtual | real | advance MS]",
			  "the machine's clock: show, make virtual or real, "
			  "move",
			  0, 2, cmd_clock,
			  "jiffies, timers, delayed work, timeouts and a "
			  "running counter follow it.\nReal (the default): "
			  "the workstation's monotonic clock. Virtual: it "
			  "moves\nonly by 'uptime advance', running what falls "
			  "due in order, or on its own\nto the next event when "
			  "every task sleeps. A reset keeps the choice "
			  "and\nsets the clock "
			  "back to 0." },
		},
	};
	return f;
}

} /* namespace sim */
