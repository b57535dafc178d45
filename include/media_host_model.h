/*
 * What a hardware model and the machine's register blocks say to each
 * other: the record of one access, a block's callbacks, and a register
 * access as a watcher is told of it.  Included by media_host.h; a model
 * built as a shared object needs this and the kit's interrupt calls.
 */
#ifndef MEDIA_HOST_MODEL_H
#define MEDIA_HOST_MODEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a register model's callbacks are told of an access. */
struct host_reg_access {
	const char *device;    /* "vpe.0" */
	unsigned int resource; /* which of its memory resources */
	uint32_t phys;	       /* the bus address accessed */
	uint32_t offset;       /* from the resource's start */
	unsigned int width;    /* 1, 2 or 4 bytes */
	/* The device's interrupt lines, in the order of its resources:
	 * what a model raises or lowers. */
	const unsigned int *irq;
	unsigned int irq_count;
	void *ctx; /* the model's own, as host_reg_model_set was given */
};
/* A block's model: read returns what a load reads, write takes a store.
 * A null entry, or no model at all, is plain memory: a load reads what
 * was stored last (0 at first).  Called on the driver's thread with no
 * lock of the machine's held, several at once when several threads
 * access the block; a model may use host_reg_peek and host_reg_poke for
 * the block's plain memory, and raise and lower interrupt lines. */
struct host_reg_model {
	uint32_t (*read)(const struct host_reg_access *a);
	void (*write)(const struct host_reg_access *a, uint32_t value);
};
/* A driver's access to a register, as a watcher is told of it: which
 * kind, its width, the bus address, the value read or written. */
enum host_io_kind {
	HOST_IO_READ = 1,
	HOST_IO_WRITE = 2,
};
struct host_io_event {
	unsigned int kind; /* a host_io_kind */
	unsigned int width;
	uint32_t addr;
	uint32_t value;
};
typedef void (*host_io_watch_fn)(const struct host_io_event *event);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_HOST_MODEL_H */
