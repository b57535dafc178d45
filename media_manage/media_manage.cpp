/*
 * media_manage: the module's state records and the channel registry.
 *
 * Drivers register one operation table and picture size per channel.  The
 * registry only records who is registered; bindings live in the drivers.
 * Callers serialise registration against binding and status reads, so no
 * lock is taken here.
 */
#include "media_manage/media_manage.h"

#include <linux/module.h>

__moduledata struct media_handle_t media_handle;
__moduledata struct media_glb_t media_glb;

int media_dst_slot(media_chan_id id)
{
	if (id - MEDIA_CHAN_BASE < MEDIA_ENC_CHAN_NUM)
		return (int)(id - MEDIA_CHAN_BASE);
	if (id == MEDIA_DST_VOU)
		return MEDIA_DST_SLOT_VOU;
	if (id == MEDIA_DST_AUX)
		return MEDIA_DST_SLOT_AUX;
	return -1;
}

static bool is_src_id(media_chan_id id)
{
	/* Ids below the base wrap to large values and fail the same test. */
	return id - MEDIA_CHAN_BASE < MEDIA_VPU_CHAN_NUM;
}

int32_t media_src_register(media_chan_id id, const media_src_ops *ops,
			   uint32_t width, uint32_t height)
{
	u32 n;

	if (!ops)
		return MEDIA_ERR_NULL_PTR;
	if (!is_src_id(id))
		return MEDIA_ERR_BAD_CHAN;
	n = id - MEDIA_CHAN_BASE;
	media_handle.src_ops[n] = ops;
	media_handle.src_size[n].width = width;
	media_handle.src_size[n].height = height;
	return 0;
}
EXPORT_SYMBOL(media_src_register);

int32_t media_src_unregister(media_chan_id id)
{
	u32 n;

	if (!is_src_id(id))
		return MEDIA_ERR_BAD_CHAN;
	n = id - MEDIA_CHAN_BASE;
	media_handle.src_ops[n] = NULL;
	media_handle.src_size[n].width = 0;
	media_handle.src_size[n].height = 0;
	return 0;
}
EXPORT_SYMBOL(media_src_unregister);

int32_t media_dst_register(media_chan_id id, const media_dst_ops *ops,
			   uint32_t width, uint32_t height)
{
	int slot;

	if (!ops)
		return MEDIA_ERR_NULL_PTR;
	slot = media_dst_slot(id);
	if (slot < 0)
		return MEDIA_ERR_BAD_CHAN;
	media_handle.dst_ops[slot] = ops;
	media_handle.dst_size[slot].width = width;
	media_handle.dst_size[slot].height = height;
	return 0;
}
EXPORT_SYMBOL(media_dst_register);

int32_t media_dst_unregister(media_chan_id id)
{
	int slot = media_dst_slot(id);

	if (slot < 0)
		return MEDIA_ERR_BAD_CHAN;
	media_handle.dst_ops[slot] = NULL;
	media_handle.dst_size[slot].width = 0;
	media_handle.dst_size[slot].height = 0;
	return 0;
}
EXPORT_SYMBOL(media_dst_unregister);

int32_t check_dst_chan(media_chan_id id)
{
	int slot = media_dst_slot(id);

	if (slot < 0 || !media_handle.dst_ops[slot])
		return MEDIA_ERR_BAD_CHAN;
	/* The auxiliary destination has no picture size to check. */
	if (slot == MEDIA_DST_SLOT_AUX)
		return 0;
	if (!media_handle.dst_size[slot].width ||
	    !media_handle.dst_size[slot].height)
		return MEDIA_ERR_BAD_CHAN;
	return 0;
}
