/* Time of day. */
#ifndef PLATFORM_TIME_H
#define PLATFORM_TIME_H

#include <sys/time.h>

void do_gettimeofday(struct timeval *tv);

#endif /* PLATFORM_TIME_H */
