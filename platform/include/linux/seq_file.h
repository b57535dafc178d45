/* Sequence files: text produced record by record for reads. */
#ifndef PLATFORM_LINUX_SEQ_FILE_H
#define PLATFORM_LINUX_SEQ_FILE_H

#include "linux/fs.h"

struct seq_file;

struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

/* The text produced, owned by seq_open: the platform's own record. */
#ifdef __cplusplus
namespace kx
{
struct seq_state;
}
typedef kx::seq_state kx_seq_state;
#else
typedef struct kx_seq_state kx_seq_state;
#endif

struct seq_file {
	const struct seq_operations *op;
	loff_t index;
	void *private_data;
	kx_seq_state *state;
};

#ifdef __cplusplus
extern "C" {
#endif

int seq_open(struct file *file, const struct seq_operations *op);
ssize_t seq_read(struct file *file, char __user *buf, size_t size,
		 loff_t *ppos);
int seq_release(struct inode *inode, struct file *file);
int seq_printf(struct seq_file *m, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_SEQ_FILE_H */
