/* A driver that makes each mistake a debug kernel reports, one per ioctl
 * command, from functions of its own so that the reports' backtraces have
 * them to name; and a proc file whose next does not advance. */
#include <linux/bug.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>

/* Turns ioctl commands 1 to 8 into deliberate list, allocation, WARN and BUG mistakes, each made
   in a helper whose result becomes the ioctl's result. The two list helpers share the jobs head;
   the others keep no state but the once flag behind command 6. Apart from that, a seq_file at
   /proc/debug_reports walks three records through the ms_seq callbacks. Init sets up the device
   before the proc entry, and exit takes them down in the opposite order. */
struct job {
	int id;
	struct list_head node;
};

static LIST_HEAD(jobs);

/* An entry whose back link was overwritten: the addition next to it is
 * refused. */
static noinline int corrupt_list_add(void)
{
	struct job a = { .id = 1 }, b = { .id = 2 };
	struct list_head stray;
	/* The nodes live on this stack, so the head is reset first to drop any link an earlier call
	   left behind. */
	INIT_LIST_HEAD(&jobs);
	list_add(&a.node, &jobs);
	a.node.prev = &stray;
	list_add(&b.node, &jobs);
	/* With b refused, jobs still leads to a; restoring the back link lets the delete pass its
	   checks and empty the list, giving 0. */
	a.node.prev = &jobs;
	list_del(&a.node);
	return list_empty(&jobs) ? 0 : -EIO;
}

static noinline int delete_twice(void)
{
	struct job a = { .id = 1 };
	INIT_LIST_HEAD(&jobs);
	list_add(&a.node, &jobs);
	list_del(&a.node);
	list_del(&a.node); /* its links are poison now */
	return list_empty(&jobs) ? 0 : -EIO;
}

static noinline int free_twice(void)
{
	char *p = kmalloc(40, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	kfree(p);
	kfree(p);
	return 0;
}

static noinline int free_inside(void)
{
	char *p = kmalloc(40, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	kfree(p + 8);
	/* The block's real start, which gives the 40 bytes back when the free of p + 8 was refused. */
	kfree(p);
	return 0;
}

static noinline int warn_plain(int value)
{
	return WARN_ON(value > 0) ? 1 : 0;
}

static noinline int warn_once(int value)
{
	return WARN_ON_ONCE(value > 0) ? 1 : 0;
}

static noinline int warn_text(int value)
{
	return WARN(value > 0, "job %d took too long\n", value) ? 1 : 0;
}

static noinline int bug_on(int value)
{
	BUG_ON(value > 0);
	return 0;
}

static long debug_reports_ioctl(struct file *file, unsigned int cmd,
				unsigned long arg)
{
	(void)file;
	switch (cmd) {
	case 1:
		return corrupt_list_add();
	case 2:
		return delete_twice();
	case 3:
		return free_twice();
	case 4:
		return free_inside();
	case 5:
		return warn_plain((int)arg);
	case 6:
		/* WARN_ON_ONCE yields its condition even when it stays silent, and both calls share one
		   flag, so arg 5 returns 2 with at most one report. */
		return warn_once((int)arg) + warn_once((int)arg);
	case 7:
		return warn_text((int)arg);
	case 8:
		return bug_on((int)arg);
	default:
		return -ENOTTY;
	}
}

static const struct file_operations debug_reports_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = debug_reports_ioctl,
};

static struct miscdevice debug_reports_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "debug_reports",
	.fops = &debug_reports_fops,
};

/* Three records; next forgets to move the position. */
static void *ms_seq_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	/* The token is the position plus one, since NULL ends the walk: position 0 gives 1, 2 gives 3,
	   and 3 gives NULL. */
	return *pos < 3 ? (void *)(uintptr_t)(*pos + 1) : NULL;
}

static void *ms_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)m;
	(void)v;
	/* Computed from the position, not from v: position 0 gives token 2, position 2 gives NULL. */
	return *pos + 1 < 3 ? (void *)(uintptr_t)(*pos + 2) : NULL;
}

static void ms_seq_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

static int ms_seq_show(struct seq_file *m, void *v)
{
	seq_printf(m, "record %lu\n", (unsigned long)(uintptr_t)v);
	return 0;
}

static const struct seq_operations ms_seq_ops = {
	.start = ms_seq_start,
	.next = ms_seq_next,
	.stop = ms_seq_stop,
	.show = ms_seq_show,
};

static int ms_seq_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return seq_open(file, &ms_seq_ops);
}

static const struct file_operations ms_seq_fops = {
	.owner = THIS_MODULE,
	.open = ms_seq_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = seq_release,
};

static int __init debug_reports_init(void)
{
	int ret = misc_register(&debug_reports_dev);
	if (ret)
		return ret;
	if (!proc_create_data("debug_reports", 0444, NULL, &ms_seq_fops,
			      NULL)) {
		misc_deregister(&debug_reports_dev);
		return -ENOMEM;
	}
	return 0;
}

static void __exit debug_reports_exit(void)
{
	remove_proc_entry("debug_reports", NULL);
	misc_deregister(&debug_reports_dev);
}

module_init(debug_reports_init);
module_exit(debug_reports_exit);
MODULE_LICENSE("GPL");
