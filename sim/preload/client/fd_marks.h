/*
 * The descriptors of a process that may be the machine's files: a mark
 * per descriptor number, so that a call on any other descriptor (a
 * write to a pipe, a read of a file) costs one load and no system call.
 *
 * A mark is set where a descriptor of the machine's can appear: an open
 * of a node, a dup of a marked descriptor (dup, dup2, dup3, F_DUPFD),
 * a descriptor received over a socket, and, when the process starts,
 * each inherited descriptor that the machine's table knows.  A marked
 * descriptor is asked about (one fstat) before it is treated as the
 * machine's, and unmarked when it is not; the calls whose answer the
 * module must give fall back to that question when the system's answer
 * on an unmarked descriptor says it is not a file of the system's kind
 * (ENOTTY, ESPIPE), so that a descriptor made where no mark was set
 * still reaches the module.  Descriptors from 65536 on are always asked
 * about.
 */
#ifndef SIM_PRELOAD_FD_MARKS_H
#define SIM_PRELOAD_FD_MARKS_H

#include <atomic>
#include <cstdint>

namespace client
{

inline constexpr int marked_fds = 65536;
extern std::atomic<uint64_t> fd_marks[marked_fds / 64];

inline bool marked(int fd)
{
	if ((unsigned)fd >= (unsigned)marked_fds)
		return fd >= 0;
	return fd_marks[(unsigned)fd / 64].load(std::memory_order_relaxed) >>
		       ((unsigned)fd % 64) &
	       1;
}

inline void mark(int fd)
{
	if ((unsigned)fd < (unsigned)marked_fds)
		fd_marks[(unsigned)fd / 64].fetch_or(
			(uint64_t)1 << ((unsigned)fd % 64),
			std::memory_order_relaxed);
}

inline void unmark(int fd)
{
	if ((unsigned)fd < (unsigned)marked_fds)
		fd_marks[(unsigned)fd / 64].fetch_and(
			~((uint64_t)1 << ((unsigned)fd % 64)),
			std::memory_order_relaxed);
}

/* The descriptors the process started with that are the machine's. */
void mark_inherited();

} /* namespace client */

#endif /* SIM_PRELOAD_FD_MARKS_H */
