/*
 * example_chip: the frame encoder block's registers and the records of
 * its device, /dev/example_chip.  Shared by the driver, the block's
 * model and the programs that use the device.
 */
#ifndef EXAMPLE_CHIP_H
#define EXAMPLE_CHIP_H

#ifdef __KERNEL__
#include <linux/ioctl.h>
#include <linux/types.h>
#else
#include <stdint.h>
#include <sys/ioctl.h>
typedef uint32_t __u32;
typedef int32_t __s32;
#endif

/* ---- The block's registers, offsets from its memory resource ---- */

#define EXCHIP_ID 0x00	   /* reads EXCHIP_ID_VALUE */
#define EXCHIP_CTRL 0x04   /* write: EXCHIP_CTRL_START or _RESET */
#define EXCHIP_STATUS 0x08 /* EXCHIP_STATUS_*; write DONE to clear it */
#define EXCHIP_IRQ_EN 0x0c /* EXCHIP_STATUS_DONE: interrupt on a frame */
#define EXCHIP_JOB 0x10	   /* the frame's sequence number */
#define EXCHIP_SIZE 0x14   /* the frame's input length in bytes */
#define EXCHIP_RESULT 0x18 /* the finished frame's encoded length */
/* Not the chip's: the model's own switches, written from the test's
 * side.  HANG: the block takes frames and never finishes them.  STUCK:
 * its interrupt line, once raised, stays high. */
#define EXCHIP_MODEL_HANG 0x1c
#define EXCHIP_MODEL_STUCK 0x20
/* The frame buffer's bus address, which the driver gives the block. */
#define EXCHIP_FB 0x24
#define EXCHIP_REGS_SIZE 0x40

#define EXCHIP_ID_VALUE 0x45430100 /* "EC", revision 1.0 */
#define EXCHIP_CTRL_START 0x1
#define EXCHIP_CTRL_RESET 0x2
#define EXCHIP_STATUS_BUSY 0x1
#define EXCHIP_STATUS_DONE 0x2

/* A frame takes the block 5 ms; the driver gives up after 100 ms. */
#define EXCHIP_FRAME_NS 5000000u
#define EXCHIP_WATCHDOG_MS 100

/* The frame buffer, which a program maps (mmap of /dev/example_chip):
 * two pages, the finished frame's output first, then the input the
 * block reads at the end of the next frame.  The output is as long as
 * the frame's encoded length (a page at most), each byte the input's
 * byte at the same offset, exclusive-or the sequence number's low
 * byte. */
#define EXCHIP_FB_SIZE 8192u
#define EXCHIP_FB_IN 4096u

/* ---- /dev/example_chip ---- */

/* A frame to encode: queued by EXCHIP_IOC_QUEUE. */
struct exchip_job {
	__u32 seq;
	__u32 size;
};

/* A frame done, as read() gives it, one record a frame in the order they
 * finished: status 0 and the encoded length, or -ETIMEDOUT (-110) when
 * the block hung on it and was reset. */
struct exchip_frame {
	__u32 seq;
	__s32 status;
	__u32 length;
};

struct exchip_stats {
	__u32 queued;	/* waiting for the block */
	__u32 frames;	/* finished */
	__u32 timeouts; /* the watchdog's resets */
	__u32 spurious; /* interrupts the block did not raise */
	__u32 mapped;	/* areas of the frame buffer mapped now */
	__u32 files;	/* open on the device, not yet released */
};

#define EXCHIP_IOC_MAGIC 'x'
#define EXCHIP_IOC_QUEUE _IOW(EXCHIP_IOC_MAGIC, 1, struct exchip_job)
#define EXCHIP_IOC_STATS _IOR(EXCHIP_IOC_MAGIC, 2, struct exchip_stats)

#endif /* EXAMPLE_CHIP_H */
