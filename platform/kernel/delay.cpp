/* Delays: msleep sleeps the calling thread (a sleep while holding a
 * spinlock is reported); udelay and ndelay wait busily on the monotonic
 * clock, as the kernel's spin on the CPU, and may be used anywhere. */
#include <cerrno>
#include <ctime>

#include "linux/delay.h"
#include "platform/kernel/spinlock_debug.h"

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
	kx::might_sleep("msleep");
	struct timespec left = { (time_t)(msecs / 1000),
				 (long)(msecs % 1000) * 1000000 };
	while (nanosleep(&left, &left) != 0 && errno == EINTR)
		;
	errno = saved;
}

extern "C" unsigned long msleep_interruptible(unsigned int msecs)
{
	msleep(msecs);
	return 0;
}

extern "C" void udelay(unsigned long usecs)
{
	wait_busily((unsigned long long)usecs * 1000);
}

extern "C" void ndelay(unsigned long nsecs)
{
	wait_busily(nsecs);
}
