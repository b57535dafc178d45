/* A module that registers and removes nodes inside its device's calls:
 * /dev/registrar's ioctl 1 registers the misc device /dev/late, 2 takes
 * it away, 3 makes the proc entry /proc/late, 4 removes it. */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/proc_fs.h>

/* Lets ioctls on one misc device create and remove two further nodes, a misc device and a proc
   entry, while the module is loaded. Each node has its own state variable, which the commands
   check before acting and exit reads to remove what remains. */
static const struct file_operations late_fops = {
	.owner = THIS_MODULE,
};

static struct miscdevice late_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "late",
	.fops = &late_fops,
};

static int late_registered;
static struct proc_dir_entry *late_entry;

static long registrar_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	int ret;
	(void)file;
	(void)arg;
	switch (cmd) {
	case 1:
		if (late_registered)
			return -EEXIST;
		ret = misc_register(&late_dev);
		/* A failed registration leaves the flag 0, so command 1 can be tried again and exit skips
		   the device. */
		late_registered = ret == 0;
		return ret;
	case 2:
		if (!late_registered)
			return -ENOENT;
		late_registered = 0;
		return misc_deregister(&late_dev);
	case 3:
		if (late_entry)
			return -EEXIST;
		late_entry = create_proc_entry("late", 0444, NULL);
		if (!late_entry)
			return -ENOMEM;
		/* create_proc_entry takes no operations, so they are attached to the entry it returns. */
		late_entry->proc_fops = &late_fops;
		return 0;
	case 4:
		if (!late_entry)
			return -ENOENT;
		remove_proc_entry("late", NULL);
		/* Left set, this would make command 3 keep answering -EEXIST and exit remove the entry
		   again. */
		late_entry = NULL;
		return 0;
	default:
		return -ENOTTY;
	}
}

static const struct file_operations registrar_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = registrar_ioctl,
};

static struct miscdevice registrar_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "registrar",
	.fops = &registrar_fops,
};

static int __init registrar_init(void)
{
	return misc_register(&registrar_dev);
}

static void __exit registrar_exit(void)
{
	/* Both nodes point to late_fops in this module, so neither may outlive it. */
	if (late_entry)
		remove_proc_entry("late", NULL);
	if (late_registered)
		misc_deregister(&late_dev);
	misc_deregister(&registrar_dev);
}

module_init(registrar_init);
module_exit(registrar_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("a module that registers nodes in its calls");
