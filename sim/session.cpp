#include "session.h"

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
	name.resize(8, ' ');
	return name + text;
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
	host_time_use_virtual(virtual_time ? 1 : 0);
	ref::reset();
	fds.clear();
	frame = {};
	counter_running = false;
	time_fixed = false;
	pending_.clear();
	log_shown_ = 0;
	log_last_len_ = 0;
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
	for (auto it = fds.rbegin(); it != fds.rend(); ++it)
		if (it->second == MEDIA_DEVICE_PATH)
			return it->first;
	throw state_error("the control device is not open: 'open' it first");
}

void session::collect_log()
{
	unsigned count = host_log_line_count();
	if (count < log_shown_) { /* cleared meanwhile */
		log_shown_ = 0;
		log_last_len_ = 0;
	}
	int level;
	/* The last line gathered may have been continued since. */
	if (log_shown_ > 0) {
		const char *text = host_log_line(log_shown_ - 1, &level);
		std::string line = text ? text : "";
		if (line.size() > log_last_len_ && show_log)
			pending_.push_back("log " + log_line_text(level, line) +
					   "  (continued)");
		if (log_shown_ == count)
			log_last_len_ = line.size();
	}
	for (unsigned i = log_shown_; i < count; i++) {
		const char *text = host_log_line(i, &level);
		std::string line = text ? text : "";
		if (show_log)
			pending_.push_back("log " + log_line_text(level, line));
		log_last_len_ = line.size();
	}
	log_shown_ = count;
}

void session::log_seen()
{
	log_shown_ = host_log_line_count();
	int level;
	const char *last =
		log_shown_ ? host_log_line(log_shown_ - 1, &level) : nullptr;
	log_last_len_ = last ? std::string(last).size() : 0;
}

void session::driver_call(const std::string &call, int32_t ret)
{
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
	if (!out && !write_error)
		write_error = errno ? errno : EIO;
}

} /* namespace sim */
