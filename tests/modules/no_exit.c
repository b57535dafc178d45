/* An init and no exit: such a module cannot be removed. */
#include <linux/kernel.h>
#include <linux/module.h>

static int __init no_exit_init(void)
{
	printk(KERN_INFO "no_exit: loaded\n");
	return 0;
}

module_init(no_exit_init);
MODULE_LICENSE("GPL");
