/* Sequence files: text produced record by record for reads.
 *
 * A read runs start, then show and next for as many records as fit the
 * buffer, then stop.  The positions are the driver's: start gets the
 * position of the first record wanted and may move it, next moves it past
 * the record it was given.  show writes a record with the seq_ calls
 * below; one that does not fit is shown again into a buffer twice the
 * size. */
#ifndef PLATFORM_LINUX_SEQ_FILE_H
#define PLATFORM_LINUX_SEQ_FILE_H

#include "linux/fs.h"
#include "linux/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

struct seq_file;

struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

/* show's result that drops what it wrote for the record: nothing shows. */
#define SEQ_SKIP 1
/* A start's record for a header before the first real record. */
#define SEQ_START_TOKEN ((void *)1)

struct seq_file {
	char *buf;	   /* the records read and not yet taken */
	size_t size;	   /* buf's size */
	size_t from;	   /* the first byte not yet taken */
	size_t count;	   /* the bytes from there; size itself: overflowed */
	loff_t index;	   /* the position of the record after the buffer's */
	loff_t read_pos;   /* the file position the buffer stands at */
	struct mutex lock; /* one read or seek at a time */
	const struct seq_operations *op;
	/* The driver's (single_open's data).  Named as in the kernel, but
	 * for C++, where the kernel's name is a keyword. */
#ifdef __cplusplus
	void *private_data;
#else
	void *private;
#endif
};

/* Sets the open file up as a sequence file over op: 0, or -ENOMEM.
 * Sequence files seek with seq_lseek but cannot be read or written at a
 * position (pread, pwrite: -ESPIPE). */
int seq_open(struct file *file, const struct seq_operations *op);
ssize_t seq_read(struct file *file, char __user *buf, size_t size,
		 loff_t *ppos);
/* SEEK_SET and SEEK_CUR, by producing the records again up to the
 * offset; -EINVAL for other whences and negative offsets. */
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
int seq_release(struct inode *inode, struct file *file);

/* Each appends to the record being shown: 0, or -1 when it does not fit,
 * which marks the buffer overflowed, so that the record is shown again
 * into a larger one. */
int seq_printf(struct seq_file *m, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int seq_puts(struct seq_file *m, const char *s);
int seq_putc(struct seq_file *m, char c);
int seq_write(struct seq_file *m, const void *data, size_t len);

/* A sequence of one record, shown by show; data is the seq_file's
 * private.  single_release undoes single_open. */
int single_open(struct file *file, int (*show)(struct seq_file *m, void *v),
		void *data);
int single_release(struct inode *inode, struct file *file);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_SEQ_FILE_H */
