/* Time of day: the real clock (or, on a virtual machine clock, the real
 * time of the last reset moved on with the clock), or a value the host
 * kit fixed. */
#ifndef PLATFORM_KERNEL_TIME_OF_DAY_H
#define PLATFORM_KERNEL_TIME_OF_DAY_H

#include "platform/thread_safety.h"

namespace kx
{

long long real_time_of_day_us();

struct time_state {
	host_mutex lock;
	bool frozen GUARDED_BY(lock) = false;
	long sec GUARDED_BY(lock) = 0;
	long usec GUARDED_BY(lock) = 0;
	/* On a virtual clock the time of day is this, in microseconds,
	 * plus the clock's time. */
	long long wall_base_us GUARDED_BY(lock) = real_time_of_day_us();
};

/* The time of day follows the clock again, from the real time now. */
void reset_time();
/* The time of day follows the clock again. */
void reset_time_fix();
/* The time of day reads sec and usec from now on. */
void time_fix(long sec, long usec);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_TIME_OF_DAY_H */
