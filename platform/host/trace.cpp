/* The kit's recording of the machine's timeline. */
#include "platform/kernel/trace.h"
#include "media_host.h"
#include "platform/errno_kept.h"

extern "C" int host_trace_start(const char *path)
{
	kx::errno_kept keep;
	return kx::trace_start(path);
}

extern "C" int host_trace_stop(void)
{
	kx::errno_kept keep;
	return kx::trace_stop();
}
