/*
 * The kernel log: what printk appends, kept as a ring of records of a
 * fixed size in bytes, each a line with its level, time and sequence
 * number, for the host kit to read.
 */
#ifndef PLATFORM_KERNEL_LOG_H
#define PLATFORM_KERNEL_LOG_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/thread_safety.h"

namespace kx
{

/* The kernel's default buffer (a shift of 17): the newest lines that fit
 * are kept, the oldest are overwritten. */
constexpr size_t log_buf_len = size_t(1) << 17;
/* The longest text a line keeps; the rest of a longer line is cut off. */
constexpr size_t log_line_max = 8192;

/* Told of each completed line: its level, text and time. */
using log_watch_fn = void (*)(int level, const char *text, uint64_t ns);

/* A line read by its sequence number. */
struct log_read {
	uint64_t seq;
	uint64_t ns;
	int level;
	bool complete; /* false for the line still open */
};

struct log_state {
	host_mutex lock;
	/* Records laid end to end, each 8-byte aligned; a record that does
	 * not fit before the end starts again at 0, behind a wrap mark.
	 * [first_seq, next_seq) are held, the oldest at first_idx. */
	alignas(8) std::array<unsigned char, log_buf_len> buf GUARDED_BY(lock);
	size_t first_idx GUARDED_BY(lock) = 0;
	size_t next_idx GUARDED_BY(lock) = 0;
	uint64_t first_seq GUARDED_BY(lock) = 0;
	uint64_t next_seq GUARDED_BY(lock) = 0;
	/* The line readers start from: the first after the last reset or
	 * clear.  Sequence numbers run on across both, so that a follower
	 * of the log misses nothing. */
	uint64_t clear_seq GUARDED_BY(lock) = 0;
	/* Where the last read by sequence was: readers going forward walk
	 * on from it instead of from the oldest record. */
	uint64_t cursor_seq GUARDED_BY(lock) = 0;
	size_t cursor_idx GUARDED_BY(lock) = 0;
	/* The line still open (no newline yet), sequence number next_seq. */
	bool line_open GUARDED_BY(lock) = false;
	int open_level GUARDED_BY(lock) = -1;
	uint64_t open_ns GUARDED_BY(lock) = 0;
	std::string open_text GUARDED_BY(lock);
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

/* The reader's side.  Texts are valid until the next read or printk.
 * Indices count from the first line held since the last reset or clear. */
const char *log_raw();
void log_clear();
unsigned log_line_count();
/* Null past the last line; *level set when level is not null. */
const char *log_line_text(unsigned index, int *level);
/* Since the log's epoch; 0 past the last line. */
uint64_t log_line_ns(unsigned index);
void log_watch(log_watch_fn fn);

/* The sequence number of line 0, and how many lines written since the
 * last reset or clear the ring no longer holds. */
uint64_t log_first_seq();
uint64_t log_lost();
/* The line seq, or the oldest held when seq was overwritten; the text is
 * copied snprintf-style and its whole length returned.  -EAGAIN when no
 * line seq was written yet. */
long log_read_seq(uint64_t seq, struct log_read *line, char *text, size_t size);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_LOG_H */
