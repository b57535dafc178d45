/* Misuses its spinlocks on command, one misuse per ioctl of /dev/spin_bugs,
 * for the debug kernel's reports: 1 takes a lock twice, 2 unlocks one not
 * locked, 3 sleeps holding one, 4 uses one never initialised, 5 takes one
 * and keeps it, 6 unlocks it (from another thread, a wrong owner), 7 takes
 * and releases a lock properly, 8 counts one up under the lock (a plain
 * read and write, which only the lock keeps whole), 9 returns the count. */
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/spinlock.h>

static DEFINE_SPINLOCK(spin_bugs_lock);
static spinlock_t spin_bugs_uninitialised;
static long spin_bugs_count;

static long spin_bugs_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	unsigned long flags;
	void *p;

	(void)file;
	(void)arg;
	switch (cmd) {
	case 1:
		spin_lock(&spin_bugs_lock);
		spin_lock(&spin_bugs_lock);
		spin_unlock(&spin_bugs_lock);
		return 0;
	case 2:
		spin_unlock(&spin_bugs_lock);
		return 0;
	case 3:
		spin_lock_irqsave(&spin_bugs_lock, flags);
		msleep(1);
		p = kmalloc(8, GFP_KERNEL);
		spin_unlock_irqrestore(&spin_bugs_lock, flags);
		kfree(p);
		return 0;
	case 4:
		spin_lock(&spin_bugs_uninitialised);
		spin_unlock(&spin_bugs_uninitialised);
		return 0;
	case 5:
		spin_lock(&spin_bugs_lock);
		return 0;
	case 6:
		spin_unlock(&spin_bugs_lock);
		return 0;
	case 7:
		spin_lock(&spin_bugs_lock);
		p = kmalloc(8, GFP_ATOMIC);
		udelay(1);
		spin_unlock(&spin_bugs_lock);
		kfree(p);
		msleep(1);
		return 0;
	case 8:
		spin_lock(&spin_bugs_lock);
		flags = (unsigned long)*(volatile long *)&spin_bugs_count;
		udelay(1);
		*(volatile long *)&spin_bugs_count = (long)flags + 1;
		spin_unlock(&spin_bugs_lock);
		return 0;
	case 9:
		return spin_bugs_count;
	default:
		return -ENOTTY;
	}
}

static const struct file_operations spin_bugs_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = spin_bugs_ioctl,
};

static struct miscdevice spin_bugs_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "spin_bugs",
	.fops = &spin_bugs_fops,
};

static int __init spin_bugs_init(void)
{
	return misc_register(&spin_bugs_dev);
}

static void __exit spin_bugs_exit(void)
{
	misc_deregister(&spin_bugs_dev);
}

module_init(spin_bugs_init);
module_exit(spin_bugs_exit);
MODULE_LICENSE("GPL");
