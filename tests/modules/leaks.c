/* Registers an encoder channel, a VPU channel, a provider, the VPU hook, a misc
 * device and a proc entry, and its exit forgets them all: media_process and the
 * loader must drop them when it goes. */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <media_process.h>

/* Offers media_process a destination channel, 0x107, and a source channel, 0x103, each backed by a
   small table of callbacks. Bind stores the other end's table in a static pointer, getbind reports
   it and unbind clears it, so a null peer means unbound. Init also hands over the info record, the
   status function and the file operations. Exit only logs, so what was registered still refers to
   this module's code and data until others drop it. */
static const media_src_ops *leaks_peer;

static int32_t leaks_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)dst;
	leaks_peer = src;
	return 0;
}

static int32_t leaks_unbind(const media_dst_ops *dst)
{
	(void)dst;
	/* No other callback here logs, so this line alone shows in the log that the encoder end was
	   unbound. */
	printk(KERN_INFO "leaks: unbind\n");
	leaks_peer = NULL;
	return 0;
}

static int32_t leaks_getbind(const media_src_ops **src,
			     const media_dst_ops *dst)
{
	(void)dst;
	*src = leaks_peer;
	return 0;
}

static const media_dst_ops *leaks_src_peer;

static int32_t leaks_src_bind(const media_src_ops *src,
			      const media_dst_ops *dst)
{
	(void)src;
	leaks_src_peer = dst;
	return 0;
}

static int32_t leaks_src_unbind(const media_src_ops *src)
{
	(void)src;
	leaks_src_peer = NULL;
	return 0;
}

static int32_t leaks_src_getbind(const media_src_ops *src,
				 const media_dst_ops **dst)
{
	(void)src;
	*dst = leaks_src_peer;
	return 0;
}

static const media_src_ops leaks_src_ops = {
	.bind = leaks_src_bind,
	.unbind = leaks_src_unbind,
	.getbind = leaks_src_getbind,
};

static const media_dst_ops leaks_ops = {
	.bind = leaks_bind,
	.unbind = leaks_unbind,
	.getbind = leaks_getbind,
};

static int32_t leaks_info_get(void *arg)
{
	(void)arg;
	return 7;
}

static media_info leaks_info = { .id = 77, .get = leaks_info_get };

static int32_t leaks_vpu_status(void)
{
	return 1;
}

/* Serves both the misc device and the proc entry, and sets nothing but the owner. */
static const struct file_operations leaks_fops = {
	.owner = THIS_MODULE,
};

static struct miscdevice leaks_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "leaks",
	.fops = &leaks_fops,
};

static int __init leaks_init(void)
{
	struct proc_dir_entry *entry;
	int32_t ret = media_dst_register(0x107, &leaks_ops, 640, 480);
	if (ret)
		return ret;
	ret = media_src_register(0x103, &leaks_src_ops, 320, 240);
	if (ret)
		return ret;
	misc_register(&leaks_dev);
	entry = create_proc_entry("driver/leaks", 0444, NULL);
	/* create_proc_entry returns null on failure; the load then goes on without the proc file. */
	if (entry)
		entry->proc_fops = &leaks_fops;
	media_info_register(&leaks_info);
	media_vpu_register(leaks_vpu_status);
	return 0;
}

static void __exit leaks_exit(void)
{
	printk(KERN_INFO "leaks: exit forgets its channel\n");
}

module_init(leaks_init);
module_exit(leaks_exit);
MODULE_LICENSE("GPL");
