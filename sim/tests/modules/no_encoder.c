/* A module whose init finds no device and says so: it is unloaded again,
 * and insmod reports the init's error. */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

static int __init no_encoder_init(void)
{
	printk(KERN_ERR "no_encoder: no encoder found\n");
	return -ENODEV;
}

static void __exit no_encoder_exit(void)
{
	printk(KERN_INFO "no_encoder: exit ran\n");
}

module_init(no_encoder_init);
module_exit(no_encoder_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Fails its init");
