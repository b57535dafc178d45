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

/* Slots are written whole-word, so that a command reading them at the
 * same time sees each word either before or after. */
static void src_slot_set(u32 n, const media_src_ops *ops, u32 width, u32 height)
{
	WRITE_ONCE(media_handle.src_ops[n], ops);
	WRITE_ONCE(media_handle.src_size[n].width, width);
	WRITE_ONCE(media_handle.src_size[n].height, height);
}

static void dst_slot_set(int slot, const media_dst_ops *ops, u32 width,
			 u32 height)
{
	WRITE_ONCE(media_handle.dst_ops[slot], ops);
	WRITE_ONCE(media_handle.dst_size[slot].width, width);
	WRITE_ONCE(media_handle.dst_size[slot].height, height);
}

int32_t media_src_register(media_chan_id id, const media_src_ops *ops,
			   uint32_t width, uint32_t height)
{
	if (!ops)
		return MEDIA_ERR_NULL_PTR;
	if (!is_src_id(id))
		return MEDIA_ERR_BAD_CHAN;
	src_slot_set(id - MEDIA_CHAN_BASE, ops, width, height);
	return 0;
}
EXPORT_SYMBOL(media_src_register);

int32_t media_src_unregister(media_chan_id id)
{
	if (!is_src_id(id))
		return MEDIA_ERR_BAD_CHAN;
	src_slot_set(id - MEDIA_CHAN_BASE, NULL, 0, 0);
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
	dst_slot_set(slot, ops, width, height);
	return 0;
}
EXPORT_SYMBOL(media_dst_register);

int32_t media_dst_unregister(media_chan_id id)
{
	int slot = media_dst_slot(id);

	if (slot < 0)
		return MEDIA_ERR_BAD_CHAN;
	dst_slot_set(slot, NULL, 0, 0);
	return 0;
}
EXPORT_SYMBOL(media_dst_unregister);

void media_chan_clear(void)
{
	for (u32 n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		src_slot_set(n, NULL, 0, 0);
	for (int slot = 0; slot < MEDIA_DST_SLOT_NUM; slot++)
		dst_slot_set(slot, NULL, 0, 0);
}

const media_src_ops *media_src_ready(media_chan_id id, media_pic_size *size)
{
	const media_src_ops *ops;
	u32 n = id - MEDIA_CHAN_BASE;

	if (n >= MEDIA_VPU_CHAN_NUM)
		return NULL;
	ops = READ_ONCE(media_handle.src_ops[n]);
	size->width = READ_ONCE(media_handle.src_size[n].width);
	size->height = READ_ONCE(media_handle.src_size[n].height);
	if (!ops || !size->width || !size->height)
		return NULL;
	return ops;
}

const media_dst_ops *media_dst_ready(media_chan_id id, media_pic_size *size)
{
	const media_dst_ops *ops;
	int slot = media_dst_slot(id);

	if (slot < 0)
		return NULL;
	ops = READ_ONCE(media_handle.dst_ops[slot]);
	size->width = READ_ONCE(media_handle.dst_size[slot].width);
	size->height = READ_ONCE(media_handle.dst_size[slot].height);
	if (!ops)
		return NULL;
	/* The auxiliary destination has no picture size to check. */
	if (slot != MEDIA_DST_SLOT_AUX && (!size->width || !size->height))
		return NULL;
	return ops;
}

int32_t check_dst_chan(media_chan_id id)
{
	media_pic_size size;

	return media_dst_ready(id, &size) ? 0 : MEDIA_ERR_BAD_CHAN;
}
