/*
 * The floors: the least that each measured operation's work costs here.
 * Defined in their own file and kept out of line, so that the compiler
 * cannot fold them into the loop that measures them, just as it cannot
 * fold the module's exported functions into their callers.
 */
#ifndef BENCH_FLOOR_H
#define BENCH_FLOOR_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "media_process.h"

namespace floor_of
{

/* One volatile 32-bit load through the pointer. */
uint32_t load(const volatile uint32_t *reg);

/* meantime2fps's result by a table of the divisors that 1000 shares with
 * each remainder, the fallback for a denominator wider than 16 bits
 * dividing by ten as the function does.  checked_frame_rate compares the
 * two for every whole number of milliseconds; false (with a message) on
 * the first that differs. */
uint32_t frame_rate(uint32_t us);
bool checked_frame_rate();

/* Carving one aligned block: round up, the same wrap checks, fill,
 * advance. */
int32_t carve(media_mem_pool *pool, media_mem_block *block, uint32_t size,
	      uint32_t align);

/* Three ioctl(2) on a pipe, as a control-device round trip makes three
 * system calls on the chip. */
int three_ioctls(int fd);

/* What a bind, query and unbind through the control device need by
 * design: three ioctl(2) on a pipe, and one process_vm_readv or
 * process_vm_writev on process self for each record copied (the bind's
 * and the unbind's in, the query's in and its answer out).  0, or -1 when
 * a call failed. */
int round_trip_calls(int fd, pid_t self, media_bind_param *user);

/* open(2), read(2) and close(2) of /proc/self/stat; the bytes read. */
long read_proc_stat(char *buf, size_t size);

} /* namespace floor_of */

#endif /* BENCH_FLOOR_H */
