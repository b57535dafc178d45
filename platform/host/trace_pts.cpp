/* The software PTS on the timeline, from media_process's tracepoint. */
#include "platform/host/trace_pts.h"

#include "linux/tracepoint.h"
#include "linux/types.h"
#include "platform/kernel/trace.h"

/* The module's tracepoint, declared with its prototype as any probe's
 * holder declares it (media_manage/media_pts_trace.h). */
DECLARE_TRACE(media_pts, TP_PROTO(u64 soft, u32 hw), TP_ARGS(soft, hw));

namespace kx
{

namespace
{

/* Called under the time base's lock: the values reach the track in the
 * order the module gave them. */
void pts_given(void *, u64 soft, u32 hw)
{
	trace_pts_counter(hw);
	/* A value from 2^63 up shows as negative: the trace's numbers are
	 * signed. */
	trace_counter("pts", "software pts", (long long)soft);
}

} /* namespace */

void trace_pts_follow(bool on)
{
	/* Nothing to undo on a failure: a recording without the software
	 * PTS is still a recording. */
	if (on)
		register_trace_media_pts(pts_given, nullptr);
	else
		unregister_trace_media_pts(pts_given, nullptr);
}

} /* namespace kx */
