/* Registers a channel, then fails its init without unregistering it. */
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <media_process.h>

/* Registers channel 0x106 and then returns -ENODEV, which leaves the loader to drop the
   registration with the module. Its getbind reports no peer. */
static int32_t init_fails_getbind(const media_src_ops **src,
				  const media_dst_ops *dst)
{
	(void)dst;
	*src = NULL;
	return 0;
}

static const media_dst_ops init_fails_ops = {
	.getbind = init_fails_getbind,
};

static int __init init_fails_init(void)
{
	media_dst_register(0x106, &init_fails_ops, 64, 64);
	printk(KERN_ERR "init_fails: no device\n");
	return -ENODEV;
}

static void __exit init_fails_exit(void)
{
	/* This line in the log would show that exit ran. */
	printk(KERN_ERR "init_fails: exit ran\n");
}

module_init(init_fails_init);
module_exit(init_fails_exit);
MODULE_LICENSE("GPL");
