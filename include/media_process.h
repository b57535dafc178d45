/*
 * media_process: the media manager of the video system-on-chip.
 *
 * The one public interface for the media drivers beside the module and for
 * the media software in user space: channel ids, result codes, the records
 * exchanged with the module, the drivers' operation tables, the control
 * device's command codes and every function the module exports.
 *
 * Usable from C (C99 and later) and from C++.  Records that cross into user
 * space are fixed-width 32-bit words, so their layout is the target's.
 */
#ifndef MEDIA_PROCESS_H
#define MEDIA_PROCESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Channel ids -------------------------------------------------------
 * Sources (VPU channels) and destinations (encoder channels, the VOU and the
 * auxiliary destination) are separate name spaces that share numbers:
 * 0x100 + n is VPU channel n as a source and encoder channel n as a
 * destination.  0 means "none" in query results.
 */
typedef uint32_t media_chan_id;

#define MEDIA_CHAN_BASE 0x100u
#define MEDIA_VPU_CHAN_NUM 4
#define MEDIA_ENC_CHAN_NUM 8
#define MEDIA_DST_VOU 0x500u
#define MEDIA_DST_AUX 0x600u

/* ---- Result codes ------------------------------------------------------
 * 0 is success.  Codes returned by drivers' entries and providers pass
 * through the module unchanged.
 */
/* A command not in the table; a reported peer that is no channel. */
#define MEDIA_ERR_FAILED (-501)
/* A required pointer is null, or a list that must not be empty is. */
#define MEDIA_ERR_NULL_PTR (-502)
/* A binding query names both ends or neither. */
#define MEDIA_ERR_BAD_PARAM (-503)
/* Id out of range, or the channel is not registered or not ready. */
#define MEDIA_ERR_BAD_CHAN (-505)
/* The pairing is not allowed, or the picture sizes differ. */
#define MEDIA_ERR_BIND_ILLEGAL (-506)
/* The memory pool has no room. */
#define MEDIA_ERR_NO_MEM (-507)
/* No information provider has the id. */
#define MEDIA_ERR_NOT_FOUND (-508)

/* ---- Records ----------------------------------------------------------- */

/* A picture size in pixels. */
typedef struct media_pic_size {
	uint32_t width;
	uint32_t height;
} media_pic_size;

/* The record of the binding commands and of media_getbind(). */
typedef struct media_bind_param {
	media_chan_id src;
	media_chan_id dst;
} media_bind_param;

/* The version record; build_date is 0xYYYYMMDD. */
typedef struct media_version {
	uint32_t build_date;
	int32_t sw_version;
	int32_t hw_version;
} media_version;

/* ---- Operation tables --------------------------------------------------
 * A driver registers one table per channel.  The module calls the entries
 * with table addresses only, so a table's address is its channel's
 * identity: a driver serving several channels needs a distinct table for
 * each.  The module never writes a table.
 *
 * Every entry but the destination's reserved one is called by some
 * command, and registration does not look at the entries: a null entry is
 * taken, and the command that calls it faults inside the module, which
 * ends the program with an oops report (the kernel's would end the calling
 * process).  An entry a driver has no use for returns a code instead.
 */
struct media_src_ops;
struct media_dst_ops;

typedef struct media_src_ops {
	/* Bind to an encoder or VOU destination, after its bind returned 0. */
	int32_t (*bind)(const struct media_src_ops *src,
			const struct media_dst_ops *dst);
	/* Drop whatever binding this source holds.  The result is ignored. */
	int32_t (*unbind)(const struct media_src_ops *src);
	/* On 0, *dst is the destination bound to, or null for none. */
	int32_t (*getbind)(const struct media_src_ops *src,
			   const struct media_dst_ops **dst);
	/* Bind to the auxiliary destination; its result is the bind's. */
	int32_t (*bind_aux)(const struct media_src_ops *src,
			    const struct media_dst_ops *aux);
} media_src_ops;

typedef struct media_dst_ops {
	/* Never called by the module; may be null. */
	int32_t (*reserved)(void);
	/* Accept a source; called first when binding an encoder or the VOU. */
	int32_t (*bind)(const struct media_src_ops *src,
			const struct media_dst_ops *dst);
	/* Forget the source; only called to undo this table's bind. */
	int32_t (*unbind)(const struct media_dst_ops *dst);
	/* On 0, *src is the source bound to this destination, or null. */
	int32_t (*getbind)(const struct media_src_ops **src,
			   const struct media_dst_ops *dst);
} media_dst_ops;

/* ---- Information providers -------------------------------------------- */

/* A provider's node, owned by the provider; the module links it. */
typedef struct media_info {
	uint32_t id;
	int32_t (*get)(void *arg);
	struct media_info *next;
} media_info;

/* The VPU status hook. */
typedef int32_t (*media_vpu_status_fn)(void);

/* ---- Frame-rate measurement ------------------------------------------- */

/* A time of day: seconds, then microseconds. */
typedef struct media_timeval {
	int32_t tv_sec;
	int32_t tv_usec;
} media_timeval;

/* Frame-interval record: zeroed by its owner before the first call. */
typedef struct media_frmrate {
	media_timeval last_time;
	media_timeval now_time;
	uint32_t meantime; /* mean interval, microseconds */
	uint32_t count;	   /* calls so far, saturating at 10 */
} media_frmrate;

/* A frame-rate fraction: numerator in bits 0..15, denominator in 16..31. */
#define MEDIA_FPS_NUM(fps) ((uint32_t)(fps)&0xFFFFu)
#define MEDIA_FPS_DEN(fps) ((uint32_t)(fps) >> 16)

/* ---- Buffer pool carving ---------------------------------------------- */

typedef struct media_mem_pool {
	uint32_t base;	   /* start address of the pool */
	uint32_t alt_base; /* the same pool through a second address */
	uint32_t size;	   /* bytes */
	uint32_t used;	   /* bytes consumed, alignment gaps included */
} media_mem_pool;

typedef struct media_mem_block {
	uint32_t addr;	   /* aligned start */
	uint32_t alt_addr; /* the same start through the pool's alt_base */
	uint32_t size;	   /* as requested */
} media_mem_block;

/* ---- Control device /dev/media_process --------------------------------
 * Each open, also while others hold the device open, clears the channel
 * tables, the information providers, the VPU status hook and the software
 * PTS: drivers register after it.
 */

#define MEDIA_DEVICE_PATH "/dev/media_process"
#define MEDIA_PROC_PATH "/proc/driver/media_process"

/* The argument of each command is the address of the caller's record. */
#define MEDIA_IOC_BIND 0xc0044d00u	  /* media_bind_param, in: 8 bytes */
#define MEDIA_IOC_UNBIND 0xc0044d01u	  /* media_bind_param, in: src only */
#define MEDIA_IOC_GETBIND 0xc0044d02u	  /* media_bind_param, in and out */
#define MEDIA_IOC_GET_VERSION 0xc0044d03u /* media_version, out */

/* ---- Functions exported to other drivers ------------------------------ */

/* Channel registry.  Every open of the control device forgets every
 * registered channel without telling its driver, so drivers register
 * after the media software has opened the device (and again after any
 * later open). */
int32_t media_src_register(media_chan_id id, const media_src_ops *ops,
			   uint32_t width, uint32_t height);
int32_t media_src_unregister(media_chan_id id);
int32_t media_dst_register(media_chan_id id, const media_dst_ops *ops,
			   uint32_t width, uint32_t height);
int32_t media_dst_unregister(media_chan_id id);

/* Binding. */
int32_t media_getbind(media_bind_param *param);
int32_t media_unbind(media_chan_id src);
int32_t media_unbind_dst(media_chan_id dst);

/* Information providers and the VPU status hook. */
int32_t media_info_register(media_info *info);
int32_t media_info_unregister(media_info *info);
int32_t media_info_find(uint32_t id, void *arg);
int32_t media_vpu_register(media_vpu_status_fn fn);
int32_t media_vpu_unregister(void);
int32_t media_get_vpu_status(void);

/* PTS time base.  All but get_pts and get_pts_rate may sleep. */
uint32_t get_pts(void);
uint32_t get_pts_rate(void);
int32_t set_pts_soft64(uint64_t pts);
uint64_t get_pts_soft64(void);
uint32_t get_pts_hw32_from_soft64(uint64_t soft);
uint64_t get_pts_soft64_from_hw32(uint32_t hw);

/* Helpers. */
uint32_t meantime2fps(uint32_t meantime_us);
int32_t media_frmrate_status(media_frmrate *rec);
int32_t media_malloc(media_mem_pool *pool, media_mem_block *block,
		     uint32_t size, uint32_t align);

/* ---- Layout checks ---------------------------------------------------- */

#if defined(__cplusplus)
#define MEDIA_STATIC_ASSERT(cond, tag) static_assert(cond, #tag)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MEDIA_STATIC_ASSERT(cond, tag) _Static_assert(cond, #tag)
#else
#define MEDIA_STATIC_ASSERT(cond, tag) \
	typedef char media_static_assert_##tag[(cond) ? 1 : -1]
#endif

MEDIA_STATIC_ASSERT(sizeof(media_pic_size) == 8, pic_size_is_8_bytes);
MEDIA_STATIC_ASSERT(sizeof(media_bind_param) == 8, bind_param_is_8_bytes);
MEDIA_STATIC_ASSERT(sizeof(media_version) == 12, version_is_12_bytes);
MEDIA_STATIC_ASSERT(sizeof(media_timeval) == 8, timeval_is_8_bytes);
MEDIA_STATIC_ASSERT(sizeof(media_frmrate) == 24, frmrate_is_24_bytes);
MEDIA_STATIC_ASSERT(sizeof(media_mem_pool) == 16, mem_pool_is_16_bytes);
MEDIA_STATIC_ASSERT(sizeof(media_mem_block) == 12, mem_block_is_12_bytes);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_PROCESS_H */
