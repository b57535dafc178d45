/* Time of day. */
#ifndef PLATFORM_LINUX_TIME_H
#define PLATFORM_LINUX_TIME_H

#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the microsecond time-of-day read that node_time_now converts to nanoseconds. */
void do_gettimeofday(struct timeval *tv);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_TIME_H */
