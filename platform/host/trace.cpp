/* The kit's recording of the machine's timeline. */
#include "platform/kernel/trace.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/host/trace_pts.h"

// Ties the PTS probe to a recording: it is registered only once trace_start succeeded.
extern "C" int host_trace_start(const char *path)
{
	kx::errno_kept keep;
	int r = kx::trace_start(path);
	if (r == 0)
		kx::trace_pts_follow(true);
	return r;
}

extern "C" int host_trace_stop(void)
{
	kx::errno_kept keep;
	// The probe goes before the recording ends.
	kx::trace_pts_follow(false);
	return kx::trace_stop();
}
