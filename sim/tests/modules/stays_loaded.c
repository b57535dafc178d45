/* A module with an init and no exit: the kernel cannot know what it
 * would leave behind, so it stays loaded. */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

static int __init stays_loaded_init(void)
{
	printk(KERN_INFO "stays_loaded: loaded for good\n");
	return 0;
}
module_init(stays_loaded_init);

MODULE_LICENSE("GPL");
