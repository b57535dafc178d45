/* Time of day: the real clock, or a value the host kit fixed. */
#include "platform/kernel/time_of_day.h"

#include "linux/time.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

void reset_time()
{
	struct time_state &ts = machine().time;
	host_lock hold(ts.lock);
	ts.frozen = false;
	trace_time_real();
}

void time_fix(long sec, long usec)
{
	struct time_state &ts = machine().time;
	host_lock hold(ts.lock);
	ts.frozen = true;
	ts.sec = sec;
	ts.usec = usec;
	trace_time_fixed(sec, usec);
}

} /* namespace kx */

void do_gettimeofday(struct timeval *tv)
{
	struct kx::time_state &ts = kx::machine().time;
	{
		kx::host_lock hold(ts.lock);
		if (ts.frozen) {
			tv->tv_sec = ts.sec;
			tv->tv_usec = ts.usec;
			return;
		}
	}
	gettimeofday(tv, nullptr);
}
