/* Proc entries: /proc/<path>. */
#ifndef PLATFORM_LINUX_PROC_FS_H
#define PLATFORM_LINUX_PROC_FS_H

#include "linux/fs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define S_IFREG_KX 0100000u

struct proc_dir_entry {
	const char *name;
	unsigned int mode;
	const struct file_operations *proc_fops;
	void *data;
};

/* Creates the entry at a path under the proc root (parent null); null when
 * it cannot be created. */
struct proc_dir_entry *create_proc_entry(const char *name, unsigned int mode,
					 struct proc_dir_entry *parent);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_PROC_FS_H */
