/* Delays: msleep sleeps the calling task on the machine's clock, as the
 * kernel's does, for at least the time asked and a tick more; udelay and
 * ndelay wait busily on the workstation's monotonic clock, as the
 * kernel's spin on the CPU, and may be used anywhere. */
#include <cerrno>
#include <ctime>

#include "linux/delay.h"
#include "linux/jiffies.h"
#include "linux/sched.h"
#include "platform/kernel/tasks.h"

namespace
{

void wait_busily(unsigned long long nsecs)
{
	struct timespec start, now;
	clock_gettime(CLOCK_MONOTONIC, &start);
	do {
		clock_gettime(CLOCK_MONOTONIC, &now);
	} while ((unsigned long long)(now.tv_sec - start.tv_sec) *
				 1000000000ull +
			 (unsigned long long)(now.tv_nsec - start.tv_nsec) <
		 nsecs);
}

} /* namespace */

extern "C" void msleep(unsigned int msecs)
{
	int saved = errno; /* the caller's, as it was */
	KX_MIGHT_SLEEP();
	long timeout = (long)msecs_to_jiffies(msecs) + 1;
	while (timeout)
		timeout = schedule_timeout_uninterruptible(timeout);
	errno = saved;
}

extern "C" unsigned long msleep_interruptible(unsigned int msecs)
{
	int saved = errno;
	KX_MIGHT_SLEEP();
	long timeout = (long)msecs_to_jiffies(msecs) + 1;
	while (timeout && !signal_pending(get_current()))
		timeout = schedule_timeout_interruptible(timeout);
	errno = saved;
	return jiffies_to_msecs((unsigned long)timeout);
}

extern "C" void udelay(unsigned long usecs)
{
	wait_busily((unsigned long long)usecs * 1000);
}

extern "C" void ndelay(unsigned long nsecs)
{
	wait_busily(nsecs);
}
