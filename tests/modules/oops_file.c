/* Two devices whose file operations write through a null pointer:
 * /dev/oops_open's open, and /dev/oops_release's release (its open and
 * ioctl work). */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>

/* Faults on purpose in the open of one misc device and in the release of the other. Nothing
   assigns this pointer, so as a static it stays null. The volatile casts keep the compiler from
   dropping the stores made through it. */
static int *oops_file_target;

static int oops_file_open_oopses(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	*(volatile int *)oops_file_target = 1;
	return 0;
}

static int oops_file_release_oopses(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	*(volatile int *)oops_file_target = 2;
	return 0;
}

static long oops_file_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	(void)file;
	(void)arg;
	return cmd == 1 ? 0 : -ENOTTY;
}

static const struct file_operations oops_open_fops = {
	.owner = THIS_MODULE,
	.open = oops_file_open_oopses,
};

/* No open entry is needed, as the misc layer opens the device without one; the fault waits until
   the last reference to the file is closed. */
static const struct file_operations oops_release_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = oops_file_ioctl,
	.release = oops_file_release_oopses,
};

static struct miscdevice oops_open_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "oops_open",
	.fops = &oops_open_fops,
};

static struct miscdevice oops_release_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "oops_release",
	.fops = &oops_release_fops,
};

static int __init oops_file_init(void)
{
	int ret = misc_register(&oops_open_dev);
	if (ret)
		return ret;
	ret = misc_register(&oops_release_dev);
	/* Undoes the first registration, so that a failed load leaves no device pointing into the
	   module. */
	if (ret)
		misc_deregister(&oops_open_dev);
	return ret;
}

static void __exit oops_file_exit(void)
{
	misc_deregister(&oops_release_dev);
	misc_deregister(&oops_open_dev);
}

module_init(oops_file_init);
module_exit(oops_file_exit);
MODULE_LICENSE("GPL");
