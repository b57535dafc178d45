/*
 * poll_waker: a device whose readiness a program sets, for the tests of
 * waiting on a node.  An ioctl sets the mask its poll gives and wakes the
 * readers' queue (or sets it without a wake-up, as a driver whose state
 * falls may); its poll names the queue.
 */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/time.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#define WAKER_SET_AND_WAKE 0x5701
#define WAKER_SET_QUIETLY 0x5702
/* The time of day of the last wake-up (a struct timeval), for timing
 * what follows it. */
#define WAKER_WOKE_AT 0x5703

static unsigned int mask;
static DECLARE_WAIT_QUEUE_HEAD(readers);
static struct timeval woke_at;

static unsigned int waker_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &readers, wait);
	return __atomic_load_n(&mask, __ATOMIC_SEQ_CST);
}

static long waker_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	(void)file;
	switch (cmd) {
	case WAKER_SET_AND_WAKE:
		__atomic_store_n(&mask, (unsigned int)arg, __ATOMIC_SEQ_CST);
		do_gettimeofday(&woke_at);
		wake_up_interruptible(&readers);
		return 0;
	case WAKER_WOKE_AT:
		return copy_to_user((void __user *)arg, &woke_at,
				    sizeof(woke_at))
			       ? -EFAULT
			       : 0;
	case WAKER_SET_QUIETLY:
		__atomic_store_n(&mask, (unsigned int)arg, __ATOMIC_SEQ_CST);
		return 0;
	default:
		return -ENOTTY;
	}
}

static const struct file_operations waker_fops = {
	.owner = THIS_MODULE,
	.poll = waker_poll,
	.unlocked_ioctl = waker_ioctl,
};

static struct miscdevice waker_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "poll_waker",
	.fops = &waker_fops,
};

static int __init waker_init(void)
{
	mask = 0;
	return misc_register(&waker_dev);
}

static void __exit waker_exit(void)
{
	misc_deregister(&waker_dev);
}

module_init(waker_init);
module_exit(waker_exit);
MODULE_LICENSE("GPL");
