/* Files as the module's file operations see them. */
#ifndef PLATFORM_LINUX_FS_H
#define PLATFORM_LINUX_FS_H

#include "linux/types.h"

struct module;
struct file;
struct proc_dir_entry;

struct inode {
	/* The proc entry behind the file, for proc files. */
	struct proc_dir_entry *i_pde;
	void *i_private;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

struct file {
	const struct file_operations *f_op;
	struct inode *f_inode;
	loff_t f_pos;
	void *private_data;
};

#endif /* PLATFORM_LINUX_FS_H */
