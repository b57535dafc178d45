/* Time of day. */
#ifndef PLATFORM_LINUX_TIME_H
#define PLATFORM_LINUX_TIME_H

#include <sys/time.h>

void do_gettimeofday(struct timeval *tv);

#endif /* PLATFORM_LINUX_TIME_H */
