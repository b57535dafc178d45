/*
 * Binding: connects a VPU channel to a destination through the two
 * drivers' operation tables, undoing the destination's step when the
 * source refuses, and answers who is bound to whom by asking the drivers.
 */
#include "media_manage/media_chan_call.h"
#include "media_manage/media_log.h"
#include "media_manage/media_manage.h"
#include <linux/module.h>

DEFINE_TRACE(media_src_call);
DEFINE_TRACE(media_dst_call);

/* The pair a query lends to a getbind entry: the known end's table in its
 * member, the other member for the entry to fill. */
struct media_bind_pair {
	const media_src_ops *src;
	const media_dst_ops *dst;
};

/* Channel id of a reported table: the first slot holding it, or 0. */
static media_chan_id dst_id_of(const media_dst_ops *ops)
{
	static const media_chan_id slot_ids[MEDIA_DST_SLOT_NUM] = {
		MEDIA_CHAN_BASE + 0, MEDIA_CHAN_BASE + 1, MEDIA_CHAN_BASE + 2,
		MEDIA_CHAN_BASE + 3, MEDIA_CHAN_BASE + 4, MEDIA_CHAN_BASE + 5,
		MEDIA_CHAN_BASE + 6, MEDIA_CHAN_BASE + 7, MEDIA_DST_VOU,
		MEDIA_DST_AUX,
	};

	for (int slot = 0; slot < MEDIA_DST_SLOT_NUM; slot++)
		if (READ_ONCE(media_handle.dst_ops[slot]) == ops)
			return slot_ids[slot];
	return 0;
}

static media_chan_id src_id_of(const media_src_ops *ops)
{
	for (u32 n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		if (READ_ONCE(media_handle.src_ops[n]) == ops)
			return MEDIA_CHAN_BASE + n;
	return 0;
}

/* The sizes are the ones the readiness tests read. */
static int32_t check_bind_legality(media_chan_id src, media_chan_id dst,
				   const media_pic_size *ssize,
				   const media_pic_size *dsize)
{
	/* VPU channel 2 and the VOU belong to each other. */
	if ((src == MEDIA_CHAN_BASE + 2) != (dst == MEDIA_DST_VOU))
		return MEDIA_ERR_BIND_ILLEGAL;
	if (dst == MEDIA_DST_AUX)
		return 0;

	if (ssize->width != dsize->width || ssize->height != dsize->height) {
		MEDIA_DEBUG("SRC:[w %d][h %d] DST:[w %d][h %d]\n", ssize->width,
			    ssize->height, dsize->width, dsize->height);
		return MEDIA_ERR_BIND_ILLEGAL;
	}
	return 0;
}

int32_t media_bind(media_chan_id src, media_chan_id dst)
{
	const media_src_ops *sops;
	const media_dst_ops *dops;
	media_pic_size ssize, dsize;
	int32_t ret;

	sops = media_src_ready(src, &ssize);
	if (!sops)
		return MEDIA_ERR_BAD_CHAN;
	dops = media_dst_ready(dst, &dsize);
	if (!dops)
		return MEDIA_ERR_BAD_CHAN;
	ret = check_bind_legality(src, dst, &ssize, &dsize);
	if (ret)
		return ret;

	if (dst == MEDIA_DST_AUX)
		return media_call_src_bind_aux(sops, dops);

	ret = media_call_dst_bind(sops, dops);
	if (ret)
		return ret;
	ret = media_call_src_bind(sops, dops);
	if (ret)
		media_call_dst_unbind(
			dops); /* roll back; the source's code stands */
	return ret;
}

static int32_t getbind_from_src(media_bind_param *param)
{
	struct media_bind_pair pair = { NULL, NULL };
	media_pic_size size;
	media_chan_id peer;
	int32_t ret;

	pair.src = media_src_ready(param->src, &size);
	if (!pair.src)
		return MEDIA_ERR_BAD_CHAN;
	ret = media_call_src_getbind(pair.src, &pair.dst);
	if (ret)
		return ret;
	if (!pair.dst) {
		param->dst = 0;
		return 0;
	}
	peer = dst_id_of(pair.dst);
	if (!peer)
		return MEDIA_ERR_FAILED;
	param->dst = peer;
	return 0;
}

/* The query from the destination end.  *sops receives the reported source
 * table when it names a channel, for media_unbind_dst to call: the table
 * that matched the slot, not a second read of the slot. */
static int32_t getbind_from_dst(media_bind_param *param,
				const media_src_ops **sops)
{
	struct media_bind_pair pair = { NULL, NULL };
	media_pic_size size;
	media_chan_id peer;
	int32_t ret;

	pair.dst = media_dst_ready(param->dst, &size);
	if (!pair.dst)
		return MEDIA_ERR_BAD_CHAN;
	ret = media_call_dst_getbind(&pair.src, pair.dst);
	if (ret)
		return ret;
	if (!pair.src) {
		param->src = 0;
		return 0;
	}
	peer = src_id_of(pair.src);
	if (!peer)
		return MEDIA_ERR_FAILED;
	param->src = peer;
	*sops = pair.src;
	return 0;
}

int32_t media_getbind(media_bind_param *param)
{
	const media_src_ops *sops;

	if ((param->src && param->dst) || (!param->src && !param->dst))
		return MEDIA_ERR_BAD_PARAM;
	if (param->src)
		return getbind_from_src(param);
	return getbind_from_dst(param, &sops);
}
EXPORT_SYMBOL(media_getbind);

int32_t media_unbind(media_chan_id src)
{
	const media_src_ops *sops;
	media_pic_size size;

	sops = media_src_ready(src, &size);
	if (!sops)
		return MEDIA_ERR_BAD_CHAN;
	media_call_src_unbind(sops);
	return 0;
}
EXPORT_SYMBOL(media_unbind);

int32_t media_unbind_dst(media_chan_id dst)
{
	media_bind_param param = { 0, dst };
	const media_src_ops *sops = NULL;
	int32_t ret;

	ret = check_dst_chan(dst);
	if (ret)
		return ret;
	ret = getbind_from_dst(&param, &sops);
	if (ret) {
		MEDIA_DEBUG("GET BIND FAIL[%d]", ret);
		return ret;
	}
	if (!param.src)
		return 0;
	/* The source's size is not tested on this path. */
	media_call_src_unbind(sops);
	return 0;
}
EXPORT_SYMBOL(media_unbind_dst);
