/* The kernel log: printk, its lines and their times. */
#include "platform/kernel/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "linux/errno.h"
#include "linux/printk.h"
#include "platform/errno_kept.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

/* A record's head; its text follows, then padding to 8 bytes.  len 0
 * marks the wrap: the next record is at 0. */
struct record_head {
	uint64_t seq;
	uint64_t ns;
	uint32_t len;
	uint16_t text_len;
	int8_t level;
	uint8_t newline; /* ended by a newline, not by the next marker */
};
static_assert(log_line_max < 65536);
static_assert(sizeof(record_head) % 8 == 0);

size_t record_size(size_t text_len)
{
	return (sizeof(record_head) + text_len + 7) & ~size_t(7);
}

record_head head_at(const struct log_state &log, size_t idx) REQUIRES(log.lock)
{
	record_head h;
	memcpy(&h, &log.buf[idx], sizeof(h));
	return h;
}

/* Where the record at idx really is: past a wrap mark, or too near the
 * end for a head, it is at 0. */
size_t record_start(const struct log_state &log, size_t idx) REQUIRES(log.lock)
{
	if (idx + sizeof(record_head) > log_buf_len ||
	    head_at(log, idx).len == 0)
		return 0;
	return idx;
}

void drop_oldest_locked(struct log_state &log) REQUIRES(log.lock)
{
	size_t idx = record_start(log, log.first_idx);
	log.first_idx = idx + head_at(log, idx).len;
	log.first_seq++;
	if (log.first_seq == log.next_seq)
		log.first_idx = log.next_idx = 0;
	else /* past a wrap mark, so that the free bytes before it count */
		log.first_idx = record_start(log, log.first_idx);
}

/* Where a record of size bytes can go now, or log_buf_len if only
 * dropping the oldest makes room. */
size_t free_place_locked(const struct log_state &log, size_t size)
	REQUIRES(log.lock)
{
	if (log.first_seq == log.next_seq)
		return 0; /* empty: both indices are at 0 */
	if (log.next_idx > log.first_idx) {
		if (log.next_idx + size <= log_buf_len)
			return log.next_idx;
		return size <= log.first_idx ? 0 : log_buf_len;
	}
	/* Wrapped: the free bytes lie between the newest and the oldest. */
	return log.next_idx + size <= log.first_idx ? log.next_idx
						    : log_buf_len;
}

uint64_t now_ns_locked(struct log_state &log) REQUIRES(log.lock)
{
	auto now = std::chrono::steady_clock::now();
	if (!log.epoch_set) {
		log.epoch = now;
		log.epoch_set = true;
	}
	return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       now - log.epoch)
		.count();
}

/* The open line is complete: stored, and its watcher hears of it. */
void line_done_locked(struct log_state &log, bool newline) REQUIRES(log.lock)
{
	size_t size = record_size(log.open_text.size());
	size_t at;
	while ((at = free_place_locked(log, size)) == log_buf_len)
		drop_oldest_locked(log);
	if (at < log.next_idx &&
	    log.next_idx + sizeof(record_head) <= log_buf_len)
		memset(&log.buf[log.next_idx], 0, sizeof(record_head));
	record_head h = {
		log.next_seq,		log.open_ns,
		(uint32_t)size,		(uint16_t)log.open_text.size(),
		(int8_t)log.open_level, (uint8_t)newline
	};
	memcpy(&log.buf[at], &h, sizeof(h));
	memcpy(&log.buf[at + sizeof(h)], log.open_text.data(),
	       log.open_text.size());
	log.next_idx = at + size;
	log.next_seq++;
	log.line_open = false;
	trace_instant("log", "printk", { { { "level", log.open_level } } },
		      log.open_text.c_str());
	if (log.watch)
		log.watch(log.open_level, log.open_text.c_str(), log.open_ns);
}

void open_line_locked(struct log_state &log, int level, uint64_t ns)
	REQUIRES(log.lock)
{
	log.line_open = true;
	log.open_level = level;
	log.open_ns = ns;
	log.open_text.clear();
}

void add_text_locked(struct log_state &log, const char *p, size_t n)
	REQUIRES(log.lock)
{
	size_t room = log_line_max - log.open_text.size();
	log.open_text.append(p, n < room ? n : room);
}

/* "<n>" at the start of a call, n a digit: the call's level marker. */
int level_marker(const char *text, size_t n)
{
	if (n >= 3 && text[0] == '<' && text[1] >= '0' && text[1] <= '7' &&
	    text[2] == '>')
		return text[1] - '0';
	return -1;
}

void append_call_locked(struct log_state &log, const char *text, size_t n)
	REQUIRES(log.lock)
{
	uint64_t ns = now_ns_locked(log);
	int level = level_marker(text, n);
	size_t pos = 0;
	if (level >= 0) {
		pos = 3;
		if (log.line_open)
			line_done_locked(log, false);
		/* A marker always begins a new line, closing an open one,
		 * even when the next call brings the line's text. */
		open_line_locked(log, level, ns);
	}
	while (pos < n) {
		if (!log.line_open)
			open_line_locked(log, level, ns);
		const void *nl = memchr(text + pos, '\n', n - pos);
		if (!nl) {
			add_text_locked(log, text + pos, n - pos);
			return;
		}
		size_t end = (size_t)((const char *)nl - text);
		add_text_locked(log, text + pos, end - pos);
		line_done_locked(log, true);
		level = -1;
		pos = end + 1;
	}
}

/* The first line readers see: none older than the clear, nor than the
 * oldest the ring holds. */
uint64_t start_seq_locked(const struct log_state &log) REQUIRES(log.lock)
{
	return log.clear_seq > log.first_seq ? log.clear_seq : log.first_seq;
}

/* The record of a held sequence number, walking on from the last read
 * when it is behind. */
size_t find_locked(struct log_state &log, uint64_t seq) REQUIRES(log.lock)
{
	uint64_t at_seq = log.first_seq;
	size_t idx = log.first_idx;
	if (log.cursor_seq >= log.first_seq && log.cursor_seq <= seq &&
	    log.cursor_seq < log.next_seq) {
		at_seq = log.cursor_seq;
		idx = log.cursor_idx;
	}
	idx = record_start(log, idx);
	while (at_seq < seq) {
		idx = record_start(log, idx + head_at(log, idx).len);
		at_seq++;
	}
	log.cursor_seq = seq;
	log.cursor_idx = idx;
	return idx;
}

/* Line seq (held, or the open one): its head, and its text copied to
 * the snapshot when text is set.  False past the last line. */
bool line_locked(struct log_state &log, uint64_t seq, struct log_read *line,
		 bool newline_too, std::string *text) REQUIRES(log.lock)
{
	if (seq < log.next_seq) {
		size_t idx = find_locked(log, seq);
		record_head h = head_at(log, idx);
		*line = { seq, h.ns, h.level, true };
		if (text) {
			text->assign((const char *)&log.buf[idx + sizeof(h)],
				     h.text_len);
			if (newline_too && h.newline)
				*text += '\n';
		}
		return true;
	}
	if (seq == log.next_seq && log.line_open) {
		*line = { seq, log.open_ns, log.open_level, false };
		if (text)
			*text = log.open_text;
		return true;
	}
	return false;
}

/* A clear or reset completes the open line: followers still get it, and
 * what comes next starts a line of its own. */
void clear_locked(struct log_state &log) REQUIRES(log.lock)
{
	if (log.line_open)
		line_done_locked(log, false);
	log.clear_seq = log.next_seq;
	log.snapshot.clear();
}

} /* namespace */

void reset_log()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	clear_locked(log);
	log.epoch_set = false;
}

void log_mark_load()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	now_ns_locked(log);
}

const char *log_raw()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	std::string raw, text;
	struct log_read line;
	for (uint64_t seq = start_seq_locked(log);
	     line_locked(log, seq, &line, true, &text); seq++) {
		if (line.level >= 0) {
			const char marker[] = { '<', (char)('0' + line.level),
						'>' };
			raw.append(marker, sizeof(marker));
		}
		raw += text;
	}
	log.snapshot = std::move(raw);
	return log.snapshot.c_str();
}

void log_clear()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	clear_locked(log);
}

unsigned log_line_count()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	return (unsigned)(log.next_seq - start_seq_locked(log)) +
	       (log.line_open ? 1u : 0u);
}

const char *log_line_text(unsigned index, int *level)
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	struct log_read line;
	if (!line_locked(log, start_seq_locked(log) + index, &line, false,
			 &log.snapshot))
		return nullptr;
	if (level)
		*level = line.level;
	return log.snapshot.c_str();
}

uint64_t log_line_ns(unsigned index)
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	struct log_read line;
	if (!line_locked(log, start_seq_locked(log) + index, &line, false,
			 nullptr))
		return 0;
	return line.ns;
}

void log_watch(log_watch_fn fn)
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	log.watch = fn;
}

uint64_t log_first_seq()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	return start_seq_locked(log);
}

uint64_t log_lost()
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	return log.first_seq > log.clear_seq ? log.first_seq - log.clear_seq
					     : 0;
}

long log_read_seq(uint64_t seq, struct log_read *line, char *text, size_t size)
{
	struct log_state &log = machine().log;
	host_lock hold(log.lock);
	if (seq < log.first_seq)
		seq = log.first_seq;
	if (!line_locked(log, seq, line, false, &log.snapshot))
		return -EAGAIN;
	size_t len = log.snapshot.size();
	if (text && size > 0) {
		size_t n = len < size - 1 ? len : size - 1;
		memcpy(text, log.snapshot.data(), n);
		text[n] = '\0';
	}
	return (long)len;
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
	const char *p = small;
	if ((size_t)n >= sizeof(small)) {
		/* Too long for the small buffer: formatted again whole. */
		text.resize((size_t)n + 1);
		va_start(ap, fmt);
		vsnprintf(&text[0], text.size(), fmt, ap);
		va_end(ap);
		p = text.data();
	}
	struct kx::log_state &log = kx::machine().log;
	kx::host_lock hold(log.lock);
	kx::append_call_locked(log, p, (size_t)n);
	return n;
}
