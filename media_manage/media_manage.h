/*
 * media_manage: the media graph, the time base, the helpers and the version
 * data.  Internal to the module: what its own sources share, beyond the
 * public interface of media_process.h.
 */
#ifndef MEDIA_MANAGE_H
#define MEDIA_MANAGE_H

#include "media_process.h"
#include <linux/cache.h>
#include <linux/compiler.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/types.h>

#define MEDIA_DST_SLOT_NUM (MEDIA_ENC_CHAN_NUM + 2)
#define MEDIA_DST_SLOT_VOU MEDIA_ENC_CHAN_NUM
#define MEDIA_DST_SLOT_AUX (MEDIA_ENC_CHAN_NUM + 1)

#define MEDIA_HW_VERSION 1
#define MEDIA_SW_VERSION 26

/* The software PTS state; every field but the lock changes only while the
 * lock is held. */
struct media_pts_ctrl {
	u32 u32BaseLow; /* low word of the value last set */
	u32 u32LastLow; /* low word last handed out or set */
	u32 u32High;	/* high word: wrap-arounds of the low word */
	u32 u32HwAtSet; /* counter value read by the last set */
	u8 u8SetFlag;	/* 1 once a set was made */
	struct mutex muGetPts;
};

/* The module's one state record. */
struct media_handle_t {
	const media_src_ops *src_ops[MEDIA_VPU_CHAN_NUM];
	media_pic_size src_size[MEDIA_VPU_CHAN_NUM];
	const media_dst_ops *dst_ops[MEDIA_DST_SLOT_NUM];
	media_pic_size dst_size[MEDIA_DST_SLOT_NUM];
	media_info *info_list;
	media_vpu_status_fn vpu_status_fn;
	/* One line for the lock and the fields it guards: every read writes
	 * both, so contended reads move one line between CPUs, not two. */
	struct media_pts_ctrl pts_ctrl ____cacheline_aligned;
};

/* The module's hardware record, filled by module start. */
struct media_glb_t {
	void __iomem *pts_reg;
	u32 pts_rate;
};

extern struct media_handle_t media_handle __module_local;
extern struct media_glb_t media_glb __module_local;

#ifdef __cplusplus
extern "C" {
#endif

/* Media graph, inside the module only.  An open of the control device
 * clears the slots while commands may be running, so every command reads a
 * slot once, through these, and calls the table it tested. */
/* Slot of a destination id in the destination table, or -1 for none. */
int media_dst_slot(media_chan_id id);
/* The table of a VPU channel that passes the source test, with the size it
 * was tested with; null when it fails. */
const media_src_ops *media_src_ready(media_chan_id id, media_pic_size *size);
/* The table of a ready destination, with its size; null when not ready. */
const media_dst_ops *media_dst_ready(media_chan_id id, media_pic_size *size);
int32_t check_dst_chan(media_chan_id id);
/* Forgets every channel, as an open of the control device does. */
void media_chan_clear(void);
int32_t media_bind(media_chan_id src, media_chan_id dst);

/* Time base: the software PTS now and the counter value it came from. */
uint64_t pts_hw32_to_soft64(uint32_t *hw);
/* Clears the software PTS state under its lock. */
void pts_ctrl_clear(void);

/* Helpers. */
uint32_t max_divisor(uint32_t a, uint32_t b);

/* Version and build date. */
uint32_t media_date_to_number(const char *date);
uint32_t _GetDateFromCompiler(void);
int32_t media_get_version(media_version *version);

/* The status dump. */
void media_proc(struct seq_file *m);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_MANAGE_H */
