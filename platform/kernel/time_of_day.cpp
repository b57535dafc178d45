/* Time of day: the real clock, or a value the host kit fixed. */
#include "linux/time.h"
#include "media_host.h"
#include "platform/machine.h"

namespace kx
{

void reset_time()
{
	struct time_state &ts = machine().time;
	std::lock_guard<std::mutex> hold(ts.lock);
	ts.frozen = false;
}

} /* namespace kx */

void do_gettimeofday(struct timeval *tv)
{
	struct kx::time_state &ts = kx::machine().time;
	{
		std::lock_guard<std::mutex> hold(ts.lock);
		if (ts.frozen) {
			tv->tv_sec = ts.sec;
			tv->tv_usec = ts.usec;
			return;
		}
	}
	gettimeofday(tv, nullptr);
}

extern "C" void host_time_set(long sec, long usec)
{
	struct kx::time_state &ts = kx::machine().time;
	std::lock_guard<std::mutex> hold(ts.lock);
	ts.frozen = true;
	ts.sec = sec;
	ts.usec = usec;
}

extern "C" void host_time_real(void)
{
	kx::reset_time();
}
