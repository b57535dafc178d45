/* The kit's reading of the kernel log. */
#include <type_traits>

#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/log.h"

/* The kit's watcher is the log's own kind of function. */
static_assert(std::is_same_v<host_log_watch_fn, kx::log_watch_fn>);

extern "C" const char *host_log(void)
{
	kx::errno_kept keep;
	return kx::log_raw();
}

extern "C" void host_log_clear(void)
{
	kx::errno_kept keep;
	kx::log_clear();
}

extern "C" unsigned host_log_line_count(void)
{
	kx::errno_kept keep;
	return kx::log_line_count();
}

extern "C" const char *host_log_line(unsigned index, int *level)
{
	kx::errno_kept keep;
	return kx::log_line_text(index, level);
}

extern "C" uint64_t host_log_line_ns(unsigned index)
{
	kx::errno_kept keep;
	return kx::log_line_ns(index);
}

extern "C" void host_log_watch(host_log_watch_fn fn)
{
	kx::errno_kept keep;
	kx::log_watch(fn);
}

// Returns a sequence number, the kind of position host_log_read takes, and not an index as
// host_log_line takes.
extern "C" uint64_t host_log_first(void)
{
	kx::errno_kept keep;
	return kx::log_first_seq();
}

extern "C" uint64_t host_log_lost(void)
{
	kx::errno_kept keep;
	return kx::log_lost();
}

extern "C" long host_log_read(uint64_t seq, struct host_log_entry *entry,
			      char *text, unsigned long size)
{
	kx::errno_kept keep;
	// The log fills its own type, which is copied field by field into the kit's entry below, so
	// the two structures may differ in layout.
	kx::log_read line;
	long n = kx::log_read_seq(seq, &line, text, size);
	// A negative result leaves the caller's entry untouched and line unread. The entry may be null
	// when only the text is wanted.
	if (n >= 0 && entry)
		*entry = { line.seq, line.ns, line.level, line.complete };
	return n;
}
