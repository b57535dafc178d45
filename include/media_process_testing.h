/*
 * media_process_testing: a recording fake for every media channel.
 *
 * For testing a media driver against the module on a workstation: the fake
 * offers an operation table for every channel id, source and destination,
 * to register beside (or instead of) the driver's own.  Each entry of a
 * fake table records its call in a bounded log of fixed-size records
 * (which entry, the tables it was given, what it returned) and returns the
 * result chosen for it, 0 unless a test chose another.  The fake remembers
 * what a successful bind bound it to, as a driver does, and its getbind
 * entries report that peer, or one the test chose.
 *
 * Nothing here allocates; the log holds the first MEDIA_FAKE_LOG_MAX calls
 * since it was last cleared and counts the rest.  Calls may be recorded
 * from several threads at once; configure the fake and read the log while
 * no entry runs.
 *
 * Usable from C (C99 and later) and from C++; GoogleTest printers are in
 * media_process_testing_gtest.h.
 */
#ifndef MEDIA_PROCESS_TESTING_H
#define MEDIA_PROCESS_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "media_process.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The entries of the two operation tables, source first, each in its
 * table's order. */
typedef enum media_fake_entry {
	MEDIA_FAKE_SRC_BIND = 1,
	MEDIA_FAKE_SRC_UNBIND,
	MEDIA_FAKE_SRC_GETBIND,
	MEDIA_FAKE_SRC_BIND_AUX,
	MEDIA_FAKE_DST_RESERVED,
	MEDIA_FAKE_DST_BIND,
	MEDIA_FAKE_DST_UNBIND,
	MEDIA_FAKE_DST_GETBIND
} media_fake_entry;

/* One call of a fake entry: the entry, the tables it was given (null where
 * the entry takes none: a getbind's place to fill is not a table given)
 * and the result it returned. */
typedef struct media_fake_call {
	uint32_t entry; /* a media_fake_entry */
	const media_src_ops *src;
	const media_dst_ops *dst;
	int32_t result;
} media_fake_call;

#define MEDIA_FAKE_LOG_MAX 64

/* What a fake getbind entry writes to its place. */
typedef enum media_fake_fill {
	MEDIA_FAKE_FILL_ON_SUCCESS = 0, /* the peer, when returning 0 */
	MEDIA_FAKE_FILL_ALWAYS,		/* the peer, even when failing */
	MEDIA_FAKE_FILL_NEVER		/* nothing, even when returning 0 */
} media_fake_fill;

/* Every result back to 0, no peers, every getbind filling on success,
 * bindings remembered, no hook, an empty log. */
void media_fake_reset(void);

/* The fake table of a source id (0x100 to 0x103) or of a destination id
 * (0x100 to 0x107, MEDIA_DST_VOU, MEDIA_DST_AUX); null for any other id.
 * A table's address is the same from one reset to the next. */
const media_src_ops *media_fake_src(media_chan_id id);
const media_dst_ops *media_fake_dst(media_chan_id id);

/* The id of the fake channel whose table this is; 0 for a table that is
 * not a fake's (a driver's own, or null). */
media_chan_id media_fake_src_id(const media_src_ops *ops);
media_chan_id media_fake_dst_id(const media_dst_ops *ops);

/* Registers the fake table of the id with the module, as the id's driver
 * would: the module's result. */
int32_t media_fake_register_src(media_chan_id id, uint32_t width,
				uint32_t height);
int32_t media_fake_register_dst(media_chan_id id, uint32_t width,
				uint32_t height);

/* What the entry of the id's fake table returns from now on.  The entry
 * says which table: a source entry names a source id, a destination entry
 * a destination id.  0; MEDIA_ERR_BAD_CHAN when the id has no fake table
 * of the entry's kind; MEDIA_ERR_BAD_PARAM for the reserved entry, which
 * is given nothing to tell its channel by and always answers 0.  A
 * refused call changes nothing. */
int32_t media_fake_set_result(media_chan_id id, media_fake_entry entry,
			      int32_t result);

/* The peer that the id's getbind entry reports from now on (null: bound
 * to nothing), and what it writes when.  Any address will do as a peer,
 * the table of no channel included.  0, or MEDIA_ERR_BAD_CHAN. */
int32_t media_fake_src_set_peer(media_chan_id src, const media_dst_ops *peer);
int32_t media_fake_dst_set_peer(media_chan_id dst, const media_src_ops *peer);
int32_t media_fake_src_set_fill(media_chan_id src, media_fake_fill fill);
int32_t media_fake_dst_set_fill(media_chan_id dst, media_fake_fill fill);

/* Non-zero (the default): a bind or bind_aux returning 0 makes the other
 * end the peer, an unbind makes it null.  0: peers change only by the
 * calls above. */
void media_fake_remember_bindings(int on);

/* Called inside every fake entry with its record, after the record is
 * logged and before the entry returns, on the caller's thread: a test's
 * way to act in the middle of a call.  Null for none. */
typedef void (*media_fake_hook)(const media_fake_call *call, void *arg);
void media_fake_set_hook(media_fake_hook hook, void *arg);

/* ---- The call log ------------------------------------------------------ */

/* Calls recorded since the last clear, at most MEDIA_FAKE_LOG_MAX. */
unsigned media_fake_call_count(void);
/* The index-th call recorded, in the order of the calls; null past the
 * last. */
const media_fake_call *media_fake_call_at(unsigned index);
/* Calls made since the last clear that the full log did not keep. */
unsigned long media_fake_calls_lost(void);
void media_fake_log_clear(void);

/* Non-zero when the two records are the same call. */
int media_fake_call_equal(const media_fake_call *a, const media_fake_call *b);
/* Non-zero when the log holds exactly these calls, in this order, and lost
 * none. */
int media_fake_log_equal(const media_fake_call *calls, unsigned count);

/* A call as text, such as "enc1.bind(vpu0, enc1) = 0": a fake table is
 * written by its channel ("vpu0".."vpu3", "enc0".."enc7", "vou", "aux"),
 * a null one as "null", any other as its address.  As snprintf: the
 * length of the whole text, of which size - 1 bytes at most are written,
 * followed by a NUL when size is not 0. */
int media_fake_call_format(const media_fake_call *call, char *buf, size_t size);
/* The whole log, one call a line, and a last line "(N more calls lost)"
 * when the log lost any.  As snprintf. */
int media_fake_log_format(char *buf, size_t size);

/* ---- Register accesses ------------------------------------------------- */

/* A driver's load or store of a device register, as the host kit's
 * machine saw it: which kind, its width in bytes (1, 2 or 4), the bus
 * address and the value read or written.  Recorded from the program's
 * start, in the order they happened, in a log of their own beside the
 * channel calls; media_fake_reset clears it and takes the kit's watcher
 * (host_io_watch) back if the program gave it to another. */
typedef enum media_fake_io_kind {
	MEDIA_FAKE_IO_READ = 1, /* HOST_IO_READ */
	MEDIA_FAKE_IO_WRITE = 2 /* HOST_IO_WRITE */
} media_fake_io_kind;

typedef struct media_fake_io {
	uint32_t kind; /* a media_fake_io_kind */
	uint32_t width;
	uint32_t addr;
	uint32_t value;
} media_fake_io;

#define MEDIA_FAKE_IO_MAX 256

/* Accesses recorded since the last clear (or reset), at most
 * MEDIA_FAKE_IO_MAX; the index-th of them, null past the last; those the
 * full log did not keep. */
unsigned media_fake_io_count(void);
const media_fake_io *media_fake_io_at(unsigned index);
unsigned long media_fake_io_lost(void);
void media_fake_io_clear(void);
/* Non-zero when the log holds exactly these accesses, in this order, and
 * lost none. */
int media_fake_io_equal(const media_fake_io *accesses, unsigned count);
/* An access as text: "writel(0x00000001, 0xec200010)" or
 * "readb(0xec200004) = 0x80", as snprintf. */
int media_fake_io_format(const media_fake_io *io, char *buf, size_t size);

#ifdef __cplusplus
}

inline bool operator==(const media_fake_call &a, const media_fake_call &b)
{
	return media_fake_call_equal(&a, &b) != 0;
}

inline bool operator!=(const media_fake_call &a, const media_fake_call &b)
{
	return !(a == b);
}

inline bool operator==(const media_fake_io &a, const media_fake_io &b)
{
	return a.kind == b.kind && a.width == b.width && a.addr == b.addr &&
	       a.value == b.value;
}

inline bool operator!=(const media_fake_io &a, const media_fake_io &b)
{
	return !(a == b);
}
#endif

#endif /* MEDIA_PROCESS_TESTING_H */
