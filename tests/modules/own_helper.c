/* Defines and calls a shared_helper of its own, not exported. */
#include <linux/kernel.h>
#include <linux/module.h>

int shared_helper(int x);
int shared_helper(int x)
{
	return x + 300;
}

static int __init own_helper_init(void)
{
	printk(KERN_INFO "own_helper: shared_helper(1) = %d\n",
	       shared_helper(1));
	return 0;
}

static void __exit own_helper_exit(void) {}

module_init(own_helper_init);
module_exit(own_helper_exit);
MODULE_LICENSE("GPL");
