/*
 * The kernel log: what printk appends, kept raw and as lines with their
 * level and time, for the host kit to read.
 */
#ifndef PLATFORM_KERNEL_LOG_H
#define PLATFORM_KERNEL_LOG_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/thread_safety.h"

namespace kx
{

struct log_line {
	int level; /* -1: no marker, the default level */
	std::string text;
	std::chrono::steady_clock::time_point written; /* its first call */
};

/* Told of each completed line: its level, text and time. */
using log_watch_fn = void (*)(int level, const char *text, uint64_t ns);

struct log_state {
	host_mutex lock;
	std::string raw GUARDED_BY(lock);
	std::vector<log_line> lines GUARDED_BY(lock);
	bool line_open GUARDED_BY(lock) = false;
	/* What the reader was last handed: valid until its next read. */
	std::string snapshot GUARDED_BY(lock);
	/* What the lines' times count from: the module's first load since
	 * the reset, or the first line if one came before.  A clear of the
	 * log keeps it, as the kernel's clock runs on. */
	bool epoch_set GUARDED_BY(lock) = false;
	std::chrono::steady_clock::time_point epoch GUARDED_BY(lock);
	/* The kit user's, so resets keep it. */
	log_watch_fn watch GUARDED_BY(lock) = nullptr;
};

/* An empty log whose clock starts again. */
void reset_log();
/* The module is being loaded: the log's times count from now, unless an
 * earlier load or line already fixed their start. */
void log_mark_load();

/* The reader's side.  Texts are valid until the next read or printk. */
const char *log_raw();
void log_clear();
unsigned log_line_count();
/* Null past the last line; *level set when level is not null. */
const char *log_line_text(unsigned index, int *level);
/* Since the log's epoch; 0 past the last line. */
uint64_t log_line_ns(unsigned index);
void log_watch(log_watch_fn fn);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_LOG_H */
