/* Time of day: the real clock, or a value the host kit fixed. */
#ifndef PLATFORM_KERNEL_TIME_OF_DAY_H
#define PLATFORM_KERNEL_TIME_OF_DAY_H

#include "platform/thread_safety.h"

namespace kx
{

struct time_state {
	host_mutex lock;
	bool frozen GUARDED_BY(lock) = false;
	long sec GUARDED_BY(lock) = 0;
	long usec GUARDED_BY(lock) = 0;
};

/* The time of day follows the real clock. */
void reset_time();
/* The time of day reads sec and usec from now on. */
void time_fix(long sec, long usec);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_TIME_OF_DAY_H */
