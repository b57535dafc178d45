/* The kit's time: the time of day, fixed or the clock's, and the
 * machine's clock, virtual or real. */
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/time_of_day.h"
#include "platform/kernel/timers.h"

extern "C" void host_time_set(long sec, long usec)
{
	kx::errno_kept keep;
	kx::time_fix(sec, usec);
}

extern "C" void host_time_real(void)
{
	kx::errno_kept keep;
	kx::reset_time_fix();
}

extern "C" void host_time_use_virtual(int on)
{
	kx::errno_kept keep;
	kx::clock_set_virtual(on != 0);
}

extern "C" int host_time_is_virtual(void)
{
	return kx::clock_virtual() ? 1 : 0;
}

extern "C" uint64_t host_time_now(void)
{
	kx::errno_kept keep;
	return kx::clock_ns();
}

extern "C" void host_time_advance(uint64_t ns)
{
	kx::errno_kept keep;
	kx::clock_advance(ns);
}
