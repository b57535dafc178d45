/* Has a global shared_helper of its own that it does not export, beside
 * an export: no other module's shared_helper may become this one. */
#include <linux/kernel.h>
#include <linux/module.h>

int shared_helper(int x);
int shared_helper(int x)
{
	return x + 100;
}

int hidden_helper_value(void)
{
	return shared_helper(0);
}
EXPORT_SYMBOL(hidden_helper_value);

static int __init hidden_helper_init(void)
{
	return 0;
}

static void __exit hidden_helper_exit(void) {}

module_init(hidden_helper_init);
module_exit(hidden_helper_exit);
MODULE_LICENSE("GPL");
