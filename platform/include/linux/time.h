/* Time of day. */
#ifndef PLATFORM_LINUX_TIME_H
#define PLATFORM_LINUX_TIME_H

#include "linux/types.h"

#ifdef __KERNEL__
/* Field order and widths must match the C library's, which the #else branch uses. */
struct timespec {
	time_t tv_sec;
	long tv_nsec;
};

struct timeval {
	time_t tv_sec;
	/* Microseconds, not nanoseconds: 1.5 s is { 1, 500000 } here, { 1, 500000000 } in a timespec. */
	suseconds_t tv_usec;
};
#else
#include <sys/time.h>
#include <time.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

void do_gettimeofday(struct timeval *tv);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_TIME_H */
