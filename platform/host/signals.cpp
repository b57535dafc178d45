/* The kit's signals: one sent to a task that sleeps in a driver breaks
 * its interruptible wait, as a program's signal does on the chip. */
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/tasks.h"

extern "C" int host_signal(int tid, int sig)
{
	kx::errno_kept keep;
	return kx::send_signal((pid_t)tid, sig);
}

extern "C" void host_signal_clear(void)
{
	kx::deliver_signals();
}

extern "C" void host_sleep_watch(host_sleep_watch_fn fn)
{
	kx::set_sleep_watch(fn);
}
