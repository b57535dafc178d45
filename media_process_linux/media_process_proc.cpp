/*
 * The status file /proc/driver/media_process: one record, the whole dump,
 * written under media_lock so that dumps never interleave.  Writes of up
 * to 255 bytes are taken in and not acted on.
 */
#include "media_manage/media_log.h"
#include "media_manage/media_manage.h"
#include "media_process_linux/media_process_linux.h"
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/semaphore.h>
#include <linux/seq_file.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#define MEDIA_WRITE_BUF_SIZE 256

static __moduledata DEFINE_SEMAPHORE(media_lock);
/* The record marker: only its being non-null matters. */
static __moduledata u32 counter;

static void *v_seq_start(struct seq_file *, loff_t *pos)
{
	if (*pos == 0)
		return &counter;
	*pos = 0;
	return NULL;
}

static void *v_seq_next(struct seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return NULL;
}

static void v_seq_stop(struct seq_file *, void *) {}

static int v_read_proc(struct seq_file *m)
{
	down(&media_lock);
	media_proc(m);
	up(&media_lock);
	return 0;
}

static int v_seq_show(struct seq_file *m, void *)
{
	return v_read_proc(m);
}

static const struct seq_operations media_seq_ops = {
	.start = v_seq_start,
	.stop = v_seq_stop,
	.next = v_seq_next,
	.show = v_seq_show,
};

static int media_proc_open(struct inode *, struct file *file)
{
	return seq_open(file, &media_seq_ops);
}

static ssize_t media_write_proc(struct file *, const char __user *buf,
				size_t count, loff_t *)
{
	char kbuf[MEDIA_WRITE_BUF_SIZE];

	if (count > MEDIA_WRITE_BUF_SIZE - 1) {
		MEDIA_ERROR("media: your parameter string is too long!\n");
		return -EIO;
	}
	__memzero(kbuf, sizeof(kbuf));
	if (copy_from_user(kbuf, buf, count)) {
		MEDIA_ERROR("\nmedia: copy_from_user error.\n");
		/* Not 0: to a write(2) caller that means "try again". */
		return -EFAULT;
	}
	return (ssize_t)count;
}

static const struct file_operations media_proc_ops = {
	.owner = THIS_MODULE,
	.read = seq_read,
	.write = media_write_proc,
	.open = media_proc_open,
	.release = seq_release,
};

void media_proc_init(void)
{
	struct proc_dir_entry *entry;

	entry = create_proc_entry(MEDIA_PROC_NAME, 0644, NULL);
	if (!entry) {
		MEDIA_ERROR("\nmedia: create proc entry error.\n");
		return;
	}
	entry->proc_fops = &media_proc_ops;
}

void media_proc_exit(void)
{
	remove_proc_entry(MEDIA_PROC_NAME, NULL);
}
