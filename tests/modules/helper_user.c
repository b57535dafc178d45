/* Calls shared_helper, which it does not define, and says which one ran. */
#include <linux/kernel.h>
#include <linux/module.h>

int shared_helper(int x);

static int __init helper_user_init(void)
{
	printk(KERN_INFO "helper_user: shared_helper(1) = %d\n",
	       shared_helper(1));
	return 0;
}

static void __exit helper_user_exit(void) {}

module_init(helper_user_init);
module_exit(helper_user_exit);
MODULE_LICENSE("GPL");
