/*
 * Carries a session's state from one command to the next and gathers the details printed under a
 * result. Driver calls arrive through a trace hook; driver_call first collects the log lines
 * written before the call, then queues the call, so pending_ keeps the order of events.
 * flush_details collects what is left, prints the queue and empties it.
 */
#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "drivers/ref_driver.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

// The session that receives the driver trace, since the hook is given none; set by the constructor
// and null again after the destructor.
session *tracing;

void trace_hook(const std::string &call, int32_t ret)
{
	if (tracing)
		tracing->driver_call(call, ret);
}

} /* namespace */

const char *level_name(int level)
{
	static const char *const names[] = {
		"emerg", "alert",  "crit", "err",
		"warn",	 "notice", "info", "debug"
	};
	if (level < 0 || level > 7)
		return "warn";
	return names[level];
}

std::string log_line_text(int level, const std::string &text)
{
	std::string name = std::string(level_name(level)) + ":";
	// Eight columns hold the longest label, "notice:", and a space; "err:" gets four spaces.
	name.resize(8, ' ');
	return name + text;
}

bool read_log_line(uint64_t seq, log_record &line)
{
	char text[256];
	long n = host_log_read(seq, &line.entry, text, sizeof(text));
	if (n < 0)
		return false;
	if ((size_t)n < sizeof(text)) {
		line.text.assign(text, (size_t)n);
		return true;
	}
	/* Longer than the buffer: read again whole. */
	line.text.resize((size_t)n + 1);
	// Asks for the sequence number the first read reported, so that the text and entry belong to
	// the same line.
	n = host_log_read(line.entry.seq, &line.entry, &line.text[0],
			  line.text.size());
	if (n < 0)
		return false;
	// The line may have grown between the two reads: if the first said 300, the buffer has 301
	// bytes and at most 300 are kept, without the terminator.
	line.text.resize(std::min((size_t)n, line.text.size() - 1));
	return true;
}

std::string log_stamp(uint64_t ns)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "[%5llu.%06llu] ",
		 (unsigned long long)(ns / 1000000000u),
		 (unsigned long long)(ns / 1000u % 1000000u));
	return buf;
}

session::session(std::ostream &o) : out(o)
{
	tracing = this;
	ref::set_trace(trace_hook);
	host_time_use_virtual(0);
}

session::~session()
{
	ref::set_trace(nullptr);
	tracing = nullptr;
}

void session::reset_machine()
{
	host_reset();
	// Applied again after host_reset, because the choice of clock outlives a reset.
	host_time_use_virtual(virtual_time ? 1 : 0);
	ref::reset();
	fds.clear();
	frame = {};
	counter_running = false;
	time_fixed = false;
	pending_.clear();
	log_next_ = host_log_first();
	log_last_open_ = false;
}

void session::need_module() const
{
	if (!host_module_loaded())
		throw state_error("the module is not loaded: 'load' it first");
}

int session::open_fd(const std::string &word) const
{
	int fd = (int)parse_u32(word);
	if (!fds.count(fd))
		throw input_error("descriptor " + word + " is not open");
	return fd;
}

int session::device_fd(const std::string &word) const
{
	if (!word.empty())
		return open_fd(word);
	// Walks from the highest descriptor number down and takes the first one on the control device.
	for (auto it = fds.rbegin(); it != fds.rend(); ++it)
		if (it->second == MEDIA_DEVICE_PATH)
			return it->first;
	throw state_error("the control device is not open: 'open' it first");
}

void session::collect_log()
{
	log_record line;
	uint64_t first = host_log_first();
	/* Gathered while open, continued since (unless cleared since). */
	if (log_last_open_ && log_last_seq_ >= first &&
	    read_log_line(log_last_seq_, line) &&
	    line.entry.seq == log_last_seq_) {
		// A line gathered at 10 characters that now has 25 is shown again whole; one that has not
		// grown is not repeated.
		if (line.text.size() > log_last_len_ && show_log)
			pending_.push_back(
				"log " +
				log_line_text(line.entry.level, line.text) +
				"  (continued)");
		log_last_open_ = !line.entry.complete;
		log_last_len_ = line.text.size();
	}
	// Starts at the oldest line still held when log_next_ lies before it, as after the log was
	// cleared.
	for (uint64_t seq = log_next_ > first ? log_next_ : first;
	     read_log_line(seq, line); seq = line.entry.seq + 1) {
		// Hidden lines still move the position on, so turning show_log back on does not bring them
		// up later.
		if (show_log)
			pending_.push_back(
				"log " +
				log_line_text(line.entry.level, line.text));
		log_next_ = line.entry.seq + 1;
		log_last_open_ = !line.entry.complete;
		log_last_seq_ = line.entry.seq;
		log_last_len_ = line.text.size();
	}
}

void session::log_seen()
{
	log_record line;
	// Forgets a line left open earlier, so that its continuation is not reported by the next
	// collect_log.
	log_last_open_ = false;
	for (uint64_t seq = log_next_ > host_log_first() ? log_next_
							 : host_log_first();
	     read_log_line(seq, line); seq = line.entry.seq + 1) {
		log_next_ = line.entry.seq + 1;
		log_last_open_ = !line.entry.complete;
		log_last_seq_ = line.entry.seq;
		log_last_len_ = line.text.size();
	}
}

void session::driver_call(const std::string &call, int32_t ret)
{
	// Counted even when show_calls is off, so calls_seen does not depend on what is printed.
	calls_++;
	collect_log(); /* what the module logged before this call */
	if (show_calls)
		pending_.push_back("-> " + call + " = " + result_text(ret));
}

void session::result(const std::string &line)
{
	out << line << "\n";
}

void session::detail(const std::string &line)
{
	out << "  " << line << "\n";
}

void session::note(const std::string &line)
{
	collect_log();
	pending_.push_back(line);
}

void session::flush_details()
{
	collect_log();
	for (const std::string &line : pending_)
		out << "  " << line << "\n";
	pending_.clear();
	out.flush();
	// Keeps the first failure only, and falls back to EIO when errno is 0, since 0 here means no
	// error.
	if (!out && !write_error)
		write_error = errno ? errno : EIO;
}

} /* namespace sim */
