/* The kernel log: printk and its reading by the host kit. */
#include <cstdarg>
#include <cstdio>

#include "linux/printk.h"
#include "media_host.h"
#include "platform/machine.h"

namespace kx
{

/* "<n>" at the start of a call, n a digit: the call's level marker. */
static int level_marker(const std::string &text)
{
	if (text.size() >= 3 && text[0] == '<' && text[1] >= '0' &&
	    text[1] <= '7' && text[2] == '>')
		return text[1] - '0';
	return -1;
}

/* A line's time, from the log's epoch. */
static uint64_t line_ns(const struct log_state &log, const struct log_line &l)
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       l.written - log.epoch)
		.count();
}

/* The last line is complete: its watcher hears of it. */
static void line_done(struct log_state &log)
{
	const struct log_line &l = log.lines.back();
	if (log.watch)
		log.watch(l.level, l.text.c_str(), line_ns(log, l));
}

static void append_call(struct log_state &log, const std::string &text)
{
	log.raw += text;
	auto now = std::chrono::steady_clock::now();
	if (!log.epoch_set) {
		log.epoch = now;
		log.epoch_set = true;
	}

	int level = level_marker(text);
	size_t pos = 0;
	if (level >= 0) {
		pos = 3;
		if (log.line_open)
			line_done(log);
		/* A marker always begins a new line, closing an open one,
		 * even when the next call brings the line's text. */
		log.lines.push_back({ level, std::string(), now });
		log.line_open = true;
	}
	while (pos < text.size()) {
		if (!log.line_open) {
			log.lines.push_back({ level, std::string(), now });
			log.line_open = true;
		}
		size_t nl = text.find('\n', pos);
		if (nl == std::string::npos) {
			log.lines.back().text += text.substr(pos);
			return;
		}
		log.lines.back().text += text.substr(pos, nl - pos);
		log.line_open = false;
		line_done(log);
		level = -1;
		pos = nl + 1;
	}
}

static void clear_lines(struct log_state &log)
{
	log.raw.clear();
	log.lines.clear();
	log.line_open = false;
	log.snapshot.clear();
}

void reset_log()
{
	struct log_state &log = machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	clear_lines(log);
	log.epoch_set = false;
}

void log_mark_load()
{
	struct log_state &log = machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	if (!log.epoch_set) {
		log.epoch = std::chrono::steady_clock::now();
		log.epoch_set = true;
	}
}

} /* namespace kx */

int printk(const char *fmt, ...)
{
	char small[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(small, sizeof(small), fmt, ap);
	va_end(ap);
	if (n < 0)
		return 0;
	std::string text;
	if ((size_t)n < sizeof(small)) {
		text.assign(small, (size_t)n);
	} else {
		text.resize((size_t)n + 1);
		va_start(ap, fmt);
		vsnprintf(&text[0], text.size(), fmt, ap);
		va_end(ap);
		text.resize((size_t)n);
	}
	struct kx::log_state &log = kx::machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	kx::append_call(log, text);
	return n;
}

extern "C" const char *host_log(void)
{
	struct kx::log_state &log = kx::machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	log.snapshot = log.raw;
	return log.snapshot.c_str();
}

extern "C" void host_log_clear(void)
{
	struct kx::log_state &log = kx::machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	kx::clear_lines(log);
}

extern "C" unsigned host_log_line_count(void)
{
	struct kx::log_state &log = kx::machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	return (unsigned)log.lines.size();
}

extern "C" const char *host_log_line(unsigned index, int *level)
{
	struct kx::log_state &log = kx::machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	if (index >= log.lines.size())
		return nullptr;
	if (level)
		*level = log.lines[index].level;
	log.snapshot = log.lines[index].text;
	return log.snapshot.c_str();
}

extern "C" void host_log_watch(host_log_watch_fn fn)
{
	struct kx::log_state &log = kx::machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	log.watch = fn;
}

extern "C" uint64_t host_log_line_ns(unsigned index)
{
	struct kx::log_state &log = kx::machine().log;
	std::lock_guard<std::mutex> hold(log.lock);
	if (index >= log.lines.size())
		return 0;
	return kx::line_ns(log, log.lines[index]);
}
