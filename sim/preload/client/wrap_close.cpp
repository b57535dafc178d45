/*
 * The calls that close descriptors: a connection of the library's at a
 * number the program closes is the program's number from then on, given
 * up before the system closes it (so that no connection made meanwhile
 * can take the number and be given up in its place).  Nothing else
 * changes: the system closes them.
 */
#include <unistd.h>

#include "client.h"
#include "real_libc.h"
#include "wrap_poll.h"

using namespace preload;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern "C" {

PUBLIC int close(int fd)
{
	if (fd >= 0) {
		client::numbers_released((unsigned)fd, (unsigned)fd);
		wrap_poll::closing(fd);
	}
	return REAL(close)(fd);
}

PUBLIC int close_range(unsigned first, unsigned last, int flags) noexcept
{
	/* Marked close-on-exec, they stay open until then. */
	if (!(flags & CLOSE_RANGE_CLOEXEC) && first <= last)
		client::numbers_released(first, last);
	return REAL(close_range)(first, last, flags);
}

PUBLIC void closefrom(int first) noexcept
{
	client::numbers_released(first < 0 ? 0u : (unsigned)first, ~0u);
	REAL(closefrom)(first);
}

} /* extern "C" */
