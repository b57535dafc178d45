/* A well-behaved module: a parameter of every type, and a misc device
 * /dev/good whose read tells them and how often it was opened since the
 * load, and whose ioctl returns the channel. */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/string.h>
#include <linux/uaccess.h>

/* Holds nine module parameters and an open counter, and shows them through a misc device. Opening
   the device raises the counter, reading formats the current values into one line of text, and
   ioctl command 0 returns channel as the call's own result. Parameters are set before init runs,
   so the load message already shows the given channel and name. */
static int channel;
module_param(channel, int, S_IRUGO);
MODULE_PARM_DESC(channel, "encoder channel");
static char *name = "good";
module_param(name, charp, 0444);
MODULE_PARM_DESC(name, "what the device calls itself");
static bool verbose;
/* The only parameter writable through sysfs after loading, so a later read may show a new value. */
module_param(verbose, bool, 0644);
static unsigned short count = 1;
module_param(count, ushort, 0444);
static short level;
module_param(level, short, 0444);
static long offset;
module_param(offset, long, 0444);
static unsigned long mask;
module_param(mask, ulong, 0444);
static unsigned int limit;
module_param(limit, uint, 0444);
static unsigned char tag;
module_param(tag, byte, 0444);

static int opens;

static int good_open(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	opens++;
	return 0;
}

static ssize_t good_read(struct file *file, char __user *buf, size_t size,
			 loff_t *pos)
{
	char text[1536]; /* room for the longest name */
	/* snprintf returns the length the whole line needs, even when cut, so text must hold the
	   longest line for the offsets below to stay inside it. */
	int len = snprintf(text, sizeof(text),
			   "channel=%d name=%s verbose=%d count=%u level=%d "
			   "offset=%ld mask=%lx limit=%u tag=%u opens=%d\n",
			   channel, name, verbose ? 1 : 0, count, level, offset,
			   mask, limit, tag, opens);
	(void)file;
	if (*pos >= len)
		return 0;
	/* A line of 90 bytes read from position 80 with size 100 yields 10 bytes; the next read gets
	   0. */
	if (size > (size_t)(len - *pos))
		size = (size_t)(len - *pos);
	/* A nonzero result counts bytes left uncopied; the position then stays where it was. */
	if (copy_to_user(buf, text + *pos, size))
		return -EFAULT;
	*pos += (loff_t)size;
	return (ssize_t)size;
}

static long good_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	(void)file;
	(void)arg;
	return cmd == 0 ? channel : -ENOTTY;
}

static const struct file_operations good_fops = {
	.owner = THIS_MODULE,
	.read = good_read,
	.unlocked_ioctl = good_ioctl,
	.open = good_open,
};

static struct miscdevice good_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "good",
	.fops = &good_fops,
};

static int __init good_init(void)
{
	int ret = misc_register(&good_dev);
	if (ret)
		return ret;
	printk(KERN_INFO "good: loaded, channel %d, name %s\n", channel, name);
	return 0;
}

static void __exit good_exit(void)
{
	misc_deregister(&good_dev);
	printk(KERN_INFO "good: unloaded\n");
}

module_init(good_init);
module_exit(good_exit);

MODULE_LICENSE("GPL");
MODULE_AUTHOR("Media Team <media@example.com>");
MODULE_DESCRIPTION("a module that behaves");
MODULE_VERSION("1.2");
