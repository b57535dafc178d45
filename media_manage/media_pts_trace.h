/*
 * The software PTS as media_process hands it out or takes it: a
 * tracepoint after each extension of the counter (every read and
 * conversion) and after each set, with the 64-bit value and the counter
 * value it came from (for a set, the counter read at the set).  Fired
 * under the time base's lock, so that the values follow each other on a
 * timeline in the order the module gave them.
 */
#ifndef MEDIA_PTS_TRACE_H
#define MEDIA_PTS_TRACE_H

#include <linux/tracepoint.h>
#include <linux/types.h>

DECLARE_TRACE(media_pts, TP_PROTO(u64 soft, u32 hw), TP_ARGS(soft, hw));

#endif /* MEDIA_PTS_TRACE_H */
