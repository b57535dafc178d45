/*
 * Calls into the drivers' operation tables.  Each call is followed by a
 * tracepoint with the table called, its arguments and its result, so that
 * a tool can follow every driver's entries, a loaded module's as well as
 * its own, without a copy of the table: the table's address is the
 * channel's identity and must be the one the driver registered.
 *
 * media_src_call(entry, src, dst, ret) follows a source's entry:
 *   "bind" and "bind_aux" with the destination, "unbind" with none, and
 *   "getbind" with the destination it reported (read only when ret is 0).
 * media_dst_call(entry, src, dst, ret) follows a destination's entry:
 *   "bind" with the source, "unbind" with none, and "getbind" with the
 *   source it reported.
 */
#ifndef MEDIA_CHAN_CALL_H
#define MEDIA_CHAN_CALL_H

#include "media_process.h"
#include <linux/tracepoint.h>

DECLARE_TRACE(media_src_call,
	      TP_PROTO(const char *entry, const media_src_ops *src,
		       const media_dst_ops *dst, int32_t ret),
	      TP_ARGS(entry, src, dst, ret));

DECLARE_TRACE(media_dst_call,
	      TP_PROTO(const char *entry, const media_src_ops *src,
		       const media_dst_ops *dst, int32_t ret),
	      TP_ARGS(entry, src, dst, ret));

static inline int32_t media_call_src_bind(const media_src_ops *src,
					  const media_dst_ops *dst)
{
	int32_t ret = src->bind(src, dst);

	trace_media_src_call("bind", src, dst, ret);
	return ret;
}

static inline int32_t media_call_src_bind_aux(const media_src_ops *src,
					      const media_dst_ops *aux)
{
	int32_t ret = src->bind_aux(src, aux);

	trace_media_src_call("bind_aux", src, aux, ret);
	return ret;
}

static inline int32_t media_call_src_unbind(const media_src_ops *src)
{
	int32_t ret = src->unbind(src);

	trace_media_src_call("unbind", src, NULL, ret);
	return ret;
}

static inline int32_t media_call_src_getbind(const media_src_ops *src,
					     const media_dst_ops **dst)
{
	int32_t ret = src->getbind(src, dst);

	trace_media_src_call("getbind", src, ret ? NULL : *dst, ret);
	return ret;
}

static inline int32_t media_call_dst_bind(const media_src_ops *src,
					  const media_dst_ops *dst)
{
	int32_t ret = dst->bind(src, dst);

	trace_media_dst_call("bind", src, dst, ret);
	return ret;
}

static inline int32_t media_call_dst_unbind(const media_dst_ops *dst)
{
	int32_t ret = dst->unbind(dst);

	trace_media_dst_call("unbind", NULL, dst, ret);
	return ret;
}

static inline int32_t media_call_dst_getbind(const media_src_ops **src,
					     const media_dst_ops *dst)
{
	int32_t ret = dst->getbind(src, dst);

	trace_media_dst_call("getbind", ret ? NULL : *src, dst, ret);
	return ret;
}

#endif /* MEDIA_CHAN_CALL_H */
