/* The kernel log: printk, its lines and their times. */
#include "platform/kernel/log.h"

#include <cstdarg>
#include <cstdio>

#include "linux/printk.h"
#include "platform/errno_kept.h"
#include "platform/machine.h"

namespace kx
{

/* "<n>" at the start of a call, n a digit: the call's level marker. */
static int level_marker(const std::string &text)
{
	// The size test comes first, so a short or empty text is never indexed past its end. "<4>"
	// gives 4, while "<8>" is no marker and stays in the text.
	if (text.size() >= 3 && text[0] == '<' && text[1] >= '0' &&
	    text[1] <= '7' && text[2] == '>')
		return text[1] - '0';
	return -1;
}

/* A line's time, from the log's epoch. */
static uint64_t line_ns_locked(struct log_state &log, const struct log_line &l)
	REQUIRES(log.lock)
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       l.written - log.epoch)
		.count();
}

/* The last line is complete: its watcher hears of it. */
static void line_done_locked(struct log_state &log) REQUIRES(log.lock)
{
	const struct log_line &l = log.lines.back();
	// The watcher is called with log.lock held, and its text points into the stored line.
	if (log.watch)
		log.watch(l.level, l.text.c_str(), line_ns_locked(log, l));
}

// One call may finish several lines or leave one open: "<3>a\nb" stores "a" at level 3 and leaves
// "b" open at -1. A later "c\n" makes that "bc", still with the time of the call that began it.
static void append_call_locked(struct log_state &log, const std::string &text)
	REQUIRES(log.lock)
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
		// Done before the push, since line_done_locked reports whichever line is last.
		if (log.line_open)
			line_done_locked(log);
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
			// Without a newline the line stays open and unreported until a later call brings one,
			// or a marker.
			log.lines.back().text += text.substr(pos);
			return;
		}
		log.lines.back().text += text.substr(pos, nl - pos);
		log.line_open = false;
		line_done_locked(log);
		// The marker covers the call's first line only.
		level = -1;
		pos = nl + 1;
	}
}

// line_open must fall with the lines, or the next append would call back() on an empty vector. The
// epoch and the watcher are left alone.
static void clear_lines_locked(struct log_state &log) REQUIRES(log.lock)
{
	log.raw.clear();
	log.lines.clear();
	log.line_open = false;
	log.snapshot.clear();
}

void reset_log()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	clear_lines_locked(log);
	log.epoch_set = false;
}

void log_mark_load()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	if (!log.epoch_set) {
		log.epoch = std::chrono::steady_clock::now();
		log.epoch_set = true;
	}
}

const char *log_raw()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	// Copied, so that later appends to raw do not move the text under the reader.
	log.snapshot = log.raw;
	return log.snapshot.c_str();
}

void log_clear()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	clear_lines_locked(log);
}

unsigned log_line_count()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	return (unsigned)log.lines.size();
}

const char *log_line_text(unsigned index, int *level)
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	if (index >= log.lines.size())
		return nullptr;
	if (level)
		*level = log.lines[index].level;
	// The same buffer as log_raw's, so either call replaces the other's text.
	log.snapshot = log.lines[index].text;
	return log.snapshot.c_str();
}

uint64_t log_line_ns(unsigned index)
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	if (index >= log.lines.size())
		return 0;
	return line_ns_locked(log, log.lines[index]);
}

void log_watch(log_watch_fn fn)
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	log.watch = fn;
}

} /* namespace kx */

int printk(const char *fmt, ...)
{
	kx::errno_kept keep;
	char small[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(small, sizeof(small), fmt, ap);
	va_end(ap);
	if (n < 0)
		return 0;
	std::string text;
	// n leaves out the terminator: 255 characters still fit, 256 do not.
	if ((size_t)n < sizeof(small)) {
		text.assign(small, (size_t)n);
	} else {
		/* Too long for the small buffer: formatted again whole. */
		text.resize((size_t)n + 1);
		// The first pass used up the argument list, so it is started again.
		va_start(ap, fmt);
		vsnprintf(&text[0], text.size(), fmt, ap);
		va_end(ap);
		text.resize((size_t)n);
	}
	struct kx::log_state &log = kx::machine().log;
	// Taken after formatting and held for the whole append, so calls from other threads cannot mix
	// into this one's text.
	kx::host_lock hold(log.lock);
	kx::append_call_locked(log, text);
	return n;
}
