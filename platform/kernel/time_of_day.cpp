/* Time of day: the real clock, or a value the host kit fixed. */
#include "platform/kernel/time_of_day.h"

#include "linux/time.h"
#include "platform/kernel/timers.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

// Answers time-of-day reads from the first source that applies: a frozen value, the wall time
// saved at reset plus the virtual clock, or the host's real clock. The setters switch sources
// under the lock in time_state and switch the trace's timestamps with them.
long long real_time_of_day_us()
{
	struct timeval tv;
	gettimeofday(&tv, nullptr);
	return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

/* The machine's clock is set back to 0 right after. */
void reset_time()
{
	struct time_state &ts = machine().time;
	host_lock hold(ts.lock);
	ts.frozen = false;
	ts.wall_base_us = real_time_of_day_us();
	trace_time_real();
}

// Leaves wall_base_us alone, so on a virtual clock the time resumes as if it had never been
// frozen.
void reset_time_fix()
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
	bool virt = kx::clock_virtual();
	// Read before ts.lock is taken, because clock_ns takes the timers' lock and the two then never
	// nest here.
	uint64_t clock_us = virt ? kx::clock_ns() / 1000 : 0;
	{
		kx::host_lock hold(ts.lock);
		if (ts.frozen) {
			tv->tv_sec = ts.sec;
			tv->tv_usec = ts.usec;
			return;
		}
		if (virt) {
			// A base of 5999999 us and a clock at 2 us give 6 s and 1 us.
			long long us = ts.wall_base_us + (long long)clock_us;
			tv->tv_sec = (time_t)(us / 1000000);
			tv->tv_usec = (suseconds_t)(us % 1000000);
			return;
		}
	}
	gettimeofday(tv, nullptr);
}
