/* The kit's clocks: rates set by name, enables counted. */
#include "platform/kernel/clock.h"
#include "media_host.h"
#include "platform/errno_kept.h"

extern "C" void host_clock_set_rate(const char *name, unsigned long hz)
{
	kx::errno_kept keep;
	if (name)
		kx::clock_set_rate(name, hz);
}

extern "C" int host_clock_enable_count(const char *name)
{
	kx::errno_kept keep;
	return name ? kx::clock_enable_count(name) : -1;
}
