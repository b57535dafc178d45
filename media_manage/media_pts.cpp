/*
 * The PTS time base: the 32-bit hardware counter, carried on across its
 * wrap-arounds into a 64-bit software PTS that can be set to any value.
 *
 * Every read updates the state (the low word last handed out), so reads
 * are serialised with each other as well as with a set.  Nothing here
 * divides or allocates; the conversions do their arithmetic on the one
 * consistent (software PTS, counter) pair after the lock is dropped.
 */
#include "media_manage/media_manage.h"
#include "media_manage/media_pts_trace.h"
#include <linux/io.h>
#include <linux/module.h>

DEFINE_TRACE(media_pts);

static inline u32 pts_counter_read(void)
{
	return readl(media_glb.pts_reg);
}

/* The extension itself, inlined into each reader: the exported readers
 * are what drivers call on every frame, and a call more is a good part of
 * their cost beside the lock. */
static inline __attribute__((always_inline)) u64 pts_extend(u32 *hw)
{
	struct media_pts_ctrl *pc = &media_handle.pts_ctrl;
	/* Fixed from start to stop: fetched before the lock is taken. */
	const volatile void __iomem *reg = media_glb.pts_reg;
	u32 c, low, high;

	mutex_lock(&pc->muGetPts);
	c = readl(reg);
	/* The ticks since the set are the counter's difference modulo 2^32,
	 * so the low word is the counter moved by a fixed offset. */
	low = pc->u8SetFlag ? c + (pc->u32BaseLow - pc->u32HwAtSet) : c;
	/* Compared with the low word last handed out, not the counter. */
	if (low < pc->u32LastLow)
		pc->u32High++;
	pc->u32LastLow = low;
	high = pc->u32High;
	trace_media_pts(((u64)high << 32) | low, c);
	mutex_unlock(&pc->muGetPts);

	*hw = c;
	return ((u64)high << 32) | low;
}

uint64_t pts_hw32_to_soft64(uint32_t *hw)
{
	return pts_extend(hw);
}

void pts_ctrl_clear(void)
{
	struct media_pts_ctrl *pc = &media_handle.pts_ctrl;

	mutex_lock(&pc->muGetPts);
	pc->u32BaseLow = 0;
	pc->u32LastLow = 0;
	pc->u32High = 0;
	pc->u32HwAtSet = 0;
	pc->u8SetFlag = 0;
	mutex_unlock(&pc->muGetPts);
}

uint32_t get_pts(void)
{
	return pts_counter_read();
}
EXPORT_SYMBOL(get_pts);

uint32_t get_pts_rate(void)
{
	return media_glb.pts_rate;
}
EXPORT_SYMBOL(get_pts_rate);

int32_t set_pts_soft64(uint64_t pts)
{
	struct media_pts_ctrl *pc = &media_handle.pts_ctrl;

	mutex_lock(&pc->muGetPts);
	pc->u32BaseLow = (u32)pts;
	/* A set to a smaller value must not count as a wrap-around. */
	pc->u32LastLow = (u32)pts;
	pc->u32High = (u32)(pts >> 32);
	pc->u32HwAtSet = pts_counter_read();
	pc->u8SetFlag = 1;
	trace_media_pts(pts, pc->u32HwAtSet);
	mutex_unlock(&pc->muGetPts);
	return 0;
}
EXPORT_SYMBOL(set_pts_soft64);

uint64_t get_pts_soft64(void)
{
	u32 hw;

	return pts_extend(&hw);
}
EXPORT_SYMBOL(get_pts_soft64);

uint32_t get_pts_hw32_from_soft64(uint64_t soft)
{
	u32 hw;
	u64 now = pts_extend(&hw);

	/* Exact within 2^32 ticks of now; the high words do not enter. */
	return hw + ((u32)soft - (u32)now);
}
EXPORT_SYMBOL(get_pts_hw32_from_soft64);

uint64_t get_pts_soft64_from_hw32(uint32_t hw_value)
{
	u32 hw;
	u64 now = pts_extend(&hw);

	/* hw_value is the latest instant at or before now that showed it. */
	return now - (u64)(u32)(hw - hw_value);
}
EXPORT_SYMBOL(get_pts_soft64_from_hw32);
