/* The proc files the kernel itself registers at boot (proc_lists.cpp). */
#ifndef PLATFORM_KERNEL_PROC_LISTS_H
#define PLATFORM_KERNEL_PROC_LISTS_H

#include "linux/fs.h"

namespace kx
{

struct kernel_proc_file {
	const char *name; /* from the proc root */
	const struct file_operations *fops;
};

const kernel_proc_file *kernel_proc_files(unsigned *count);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_PROC_LISTS_H */
