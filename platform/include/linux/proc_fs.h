/* Proc entries: /proc/<path>. */
#ifndef PLATFORM_LINUX_PROC_FS_H
#define PLATFORM_LINUX_PROC_FS_H

#include "linux/fs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An entry is a regular file of the proc root; its fields stand as the
 * creator left them and are what an open and a stat see: mode, uid and gid
 * for the open's permission check, low_ino, nlink and size for stat. */
struct proc_dir_entry {
	unsigned int low_ino; /* the inode number, given at creation */
	const char *name;     /* the path under the proc root */
	mode_t mode;	      /* S_IFREG and the permission bits */
	unsigned int nlink;
	uid_t uid;
	gid_t gid;
	loff_t size;
	const struct file_operations *proc_fops;
	void *data;
};

/* The entry behind a proc file's inode. */
static inline struct proc_dir_entry *PDE(const struct inode *inode)
{
	return inode->i_pde;
}

/* Creates the entry at a path under the proc root (parent null): a
 * regular file, 0444 when mode has no permission bits, owned by root, with
 * no operations yet.  Null when it cannot be created: another entry has
 * the path (which the log warns of), the mode is not a regular file's, or
 * there is a parent. */
struct proc_dir_entry *create_proc_entry(const char *name, mode_t mode,
					 struct proc_dir_entry *parent);
/* The same with its operations and data in place from the start, so that
 * no open finds it without them. */
struct proc_dir_entry *proc_create_data(const char *name, mode_t mode,
					struct proc_dir_entry *parent,
					const struct file_operations *proc_fops,
					void *data);
static inline struct proc_dir_entry *
proc_create(const char *name, mode_t mode, struct proc_dir_entry *parent,
	    const struct file_operations *proc_fops)
{
	return proc_create_data(name, mode, parent, proc_fops, NULL);
}
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_PROC_FS_H */
