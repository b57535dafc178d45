/* Files as the module's file operations see them. */
#ifndef PLATFORM_LINUX_FS_H
#define PLATFORM_LINUX_FS_H

#include "linux/time.h"

#include "linux/fcntl.h"
#include "linux/kdev_t.h"
#include "linux/stat.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct module;
struct file;
struct proc_dir_entry;
struct poll_table_struct;
struct vm_area_struct;

/* What an open file may be used for (f_mode). */
typedef unsigned int fmode_t;
#define FMODE_READ ((fmode_t)0x1)
#define FMODE_WRITE ((fmode_t)0x2)
#define FMODE_LSEEK ((fmode_t)0x4)   /* llseek may move the position */
#define FMODE_PREAD ((fmode_t)0x8)   /* pread may read at a position */
#define FMODE_PWRITE ((fmode_t)0x10) /* pwrite may write at a position */
#define FMODE_PATH ((fmode_t)0x4000) /* O_PATH: a place, not an open file */

#ifndef SEEK_SET
#define SEEK_SET 0
#endif
#ifndef SEEK_CUR
#define SEEK_CUR 1
#endif
#ifndef SEEK_END
#define SEEK_END 2
#endif
#define SEEK_MAX SEEK_END

/* The node a file was opened on, as it stood at the open. */
struct inode {
	umode_t i_mode;
	unsigned int i_nlink;
	uid_t i_uid;
	gid_t i_gid;
	dev_t i_rdev; /* a device's own number */
	loff_t i_size;
	unsigned long i_ino;
	struct timespec i_atime;
	struct timespec i_mtime;
	struct timespec i_ctime;
	/* The proc entry behind a proc file (PDE()), null for others. */
	struct proc_dir_entry *i_pde;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t count,
			loff_t *pos);
	ssize_t (*write)(struct file *file, const char __user *buf,
			 size_t count, loff_t *pos);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd,
			       unsigned long arg);
	int (*open)(struct inode *inode, struct file *file);
	int (*release)(struct inode *inode, struct file *file);
	/* The mask of POLL* events possible now (linux/poll.h). */
	unsigned int (*poll)(struct file *file, struct poll_table_struct *wait);
	/* Maps the file's pages into the area (linux/mm.h). */
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	/* O_ASYNC set (on 1) or cleared (0) on the file, and at the last
	 * close of a file that had it (fd -1, on 0): fasync_helper keeps
	 * the driver's list of files to signal. */
	int (*fasync)(int fd, struct file *file, int on);
};

/* Who a file's asynchronous notice goes to (F_SETOWN, F_SETSIG): a
 * process, a process group when negative, none when 0; the signal, SIGIO
 * when 0. */
struct fown_struct {
	int pid;
	int signum;
};

struct file {
	const struct file_operations *f_op;
	struct inode *f_inode;
	unsigned int f_flags; /* the open's flags, O_CREAT and the like gone */
	fmode_t f_mode;
	loff_t f_pos;
	/* The driver's; a misc device's open finds its miscdevice here. */
	void *private_data;
	struct fown_struct f_owner;
};

/* A driver's list of the files that asked for asynchronous notice. */
struct fasync_struct {
	int magic;
	int fa_fd;
	struct fasync_struct *fa_next;
	struct file *fa_file;
};

/* Adds filp to the list (on) or takes it off, and sets or clears FASYNC in
 * its flags: 1 when the list changed, 0 when not, or -ENOMEM.  The
 * driver's fasync operation returns what it gives. */
int fasync_helper(int fd, struct file *filp, int on,
		  struct fasync_struct **fapp);
/* Sends the owner of every file on the list its signal (sig unless the
 * owner chose another); band says why (POLL_IN, POLL_OUT).  Safe in
 * interrupt context. */
void kill_fasync(struct fasync_struct **fp, int sig, int band);

static inline struct inode *file_inode(const struct file *f)
{
	return f->f_inode;
}

static inline unsigned int iminor(const struct inode *inode)
{
	return MINOR(inode->i_rdev);
}

static inline unsigned int imajor(const struct inode *inode)
{
	return MAJOR(inode->i_rdev);
}

/* Seeks for a file's llseek: default_llseek, what a file without one gets
 * (SEEK_SET, SEEK_CUR, and SEEK_END from the inode's size); no_llseek,
 * -ESPIPE; noop_llseek, the position as it is. */
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t no_llseek(struct file *file, loff_t offset, int whence);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
/* For an open operation: the file has no position to seek, pread or
 * pwrite at (those give -ESPIPE).  Returns 0. */
int nonseekable_open(struct inode *inode, struct file *file);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_FS_H */
