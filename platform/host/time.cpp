/* The kit's time of day: fixed, or the real clock. */
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/time_of_day.h"

extern "C" void host_time_set(long sec, long usec)
{
	kx::errno_kept keep;
	kx::time_fix(sec, usec);
}

extern "C" void host_time_real(void)
{
	kx::errno_kept keep;
	kx::reset_time();
}
