/* A misc device whose open (at=open) or release (at=release) writes
 * through a null pointer. */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/string.h>

/* Chooses at load time which file call writes through the null pointer: "open" or "release". With
   other strings both handlers just return 0. */
static char *at = "open";
module_param(at, charp, 0444);

/* Nothing assigns this, so static storage leaves it null, which both handlers depend on. */
static int *oops_open_target;

static int oops_open_open(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	/* The volatile access keeps the compiler from dropping the store. */
	if (!strcmp(at, "open"))
		*(volatile int *)oops_open_target = 1;
	return 0;
}

static int oops_open_release(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	/* With at=release the open handler returns 0, so a file exists whose last close gets here. */
	if (!strcmp(at, "release"))
		*(volatile int *)oops_open_target = 2;
	return 0;
}

static const struct file_operations oops_open_fops = {
	.owner = THIS_MODULE,
	.open = oops_open_open,
	.release = oops_open_release,
};

static struct miscdevice oops_open_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "oops_open",
	.fops = &oops_open_fops,
};

static int __init oops_open_init(void)
{
	return misc_register(&oops_open_dev);
}

static void __exit oops_open_exit(void)
{
	misc_deregister(&oops_open_dev);
}

module_init(oops_open_init);
module_exit(oops_open_exit);
MODULE_LICENSE("GPL");
