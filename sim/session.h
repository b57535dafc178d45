/*
 * The simulator's state between commands, and how commands print: a
 * result line, then indented details (the record after a call, the
 * driver entries the module called, the new kernel log lines).
 */
#ifndef SIM_SESSION_H
#define SIM_SESSION_H

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "media_host.h"
#include "media_process.h"

namespace sim
{

/* A command that cannot run in the present state (no module, no open
 * device): the message says what to do first. */
class state_error : public std::runtime_error
{
public:
	explicit state_error(const std::string &what) : std::runtime_error(what)
	{
	}
};

/* A command the kernel refused, in the words of the tool it stands for
 * (insmod, rmmod): an error line, so that a script stops at it as the
 * tool's status 1 would stop a shell script. */
class refused_error : public std::runtime_error
{
public:
	explicit refused_error(const std::string &what)
	    : std::runtime_error(what)
	{
	}
};

class session
{
public:
	explicit session(std::ostream &out);
	~session();
	session(const session &) = delete;
	session &operator=(const session &) = delete;

	std::ostream &out;

	/* What is printed besides results. */
	bool show_calls = true; /* driver entries the module called */
	bool show_log = true;	/* kernel log lines each command wrote */
	bool echo = false;	/* each command line, before its output */

	/* Descriptors this session opened, with their paths. */
	std::map<int, std::string> fds;
	bool quit = false;
	/* The error number of the first write to out that failed, or 0. */
	int write_error = 0;

	/* The frame-interval record of the frame command. */
	media_frmrate frame = {};
	/* What the machine was told: the kit does not say. */
	bool counter_running = false;
	bool time_fixed = false;
	long time_sec = 0, time_usec = 0;
	/* The machine's clock, which a reset keeps: real unless asked. */
	bool virtual_time = false;

	/* Called when a command starts and ends a wait (sleep), where set:
	 * whoever shares the session may use it meanwhile. */
	std::function<void()> wait_begins, wait_ends;

	/* The whole machine and the drivers back to their first state. */
	void reset_machine();

	/* Throws a state_error unless the module is loaded. */
	void need_module() const;
	/* The descriptor named by word (which must be open), or, for an
	 * empty word, the control device opened last. */
	int device_fd(const std::string &word) const;
	/* A descriptor this session has open; an input_error otherwise. */
	int open_fd(const std::string &word) const;

	/* A line of output, then the details gathered since the last one:
	 * calls of driver entries and log lines, indented. */
	void result(const std::string &line);
	void detail(const std::string &line);
	/* A detail after what the module did so far (calls, log lines). */
	void note(const std::string &line);
	void flush_details();
	/* The log lines written so far are shown (or skipped) from now on
	 * only by dmesg. */
	void log_seen();

	/* "-> enc0.bind(vpu0, enc0) = 0": for the drivers' trace. */
	void driver_call(const std::string &call, int32_t ret);
	/* How many driver calls have been seen (to tell "none called"). */
	unsigned calls_seen() const { return calls_; }

private:
	void collect_log();

	std::vector<std::string> pending_;
	uint64_t log_next_ = 0; /* the first line not gathered yet */
	/* The last line gathered while still open, and its length then:
	 * it may be continued since. */
	bool log_last_open_ = false;
	uint64_t log_last_seq_ = 0;
	size_t log_last_len_ = 0;
	unsigned calls_ = 0;
};

/* For as long as it lives, a command waits: the session is shared
 * meanwhile (its wait_begins and wait_ends, where set). */
class session_wait
{
public:
	explicit session_wait(session &s) : s_(s)
	{
		if (s_.wait_begins)
			s_.wait_begins();
	}
	~session_wait()
	{
		if (s_.wait_ends)
			s_.wait_ends();
	}
	session_wait(const session_wait &) = delete;
	session_wait &operator=(const session_wait &) = delete;

private:
	session &s_;
};

/* "notice", "debug", ...; a line with no level shows as "warn", the
 * kernel's default level. */
const char *level_name(int level);
/* "notice: text", the level padded so that texts line up. */
std::string log_line_text(int level, const std::string &text);
/* A line of the log by its sequence number, as host_log_read gives it;
 * false when line seq is not written yet. */
struct log_record {
	host_log_entry entry;
	std::string text;
};
bool read_log_line(uint64_t seq, log_record &line);
/* "[    1.250000] ": seconds and microseconds, as the kernel's log. */
std::string log_stamp(uint64_t ns);

} /* namespace sim */

#endif /* SIM_SESSION_H */
