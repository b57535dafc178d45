/*
 * The software PTS on the timeline: a probe on media_process's PTS
 * tracepoint puts each value the module hands out or is set to on a
 * counter track of its own, beside the counter register's track, with
 * the register's value the module read.
 *
 * Internal to the host kit: not installed.
 */
#ifndef PLATFORM_HOST_TRACE_PTS_H
#define PLATFORM_HOST_TRACE_PTS_H

namespace kx
{

/* Registers the probe (on) or unregisters it: a recording registers it
 * at its start and unregisters it at its stop, so that while none runs
 * the module's tracepoint stays one load and one branch. */
void trace_pts_follow(bool on);

} /* namespace kx */

#endif /* PLATFORM_HOST_TRACE_PTS_H */
