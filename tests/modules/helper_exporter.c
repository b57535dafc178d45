/* Exports shared_helper. */
#include <linux/kernel.h>
#include <linux/module.h>

/* Adds 200 to its argument and exports that to other modules, so shared_helper(1) gives 201 here. */
int shared_helper(int x)
{
	return x + 200;
}
EXPORT_SYMBOL(shared_helper);

static int __init helper_exporter_init(void)
{
	return 0;
}

static void __exit helper_exporter_exit(void) {}

module_init(helper_exporter_init);
module_exit(helper_exporter_exit);
MODULE_LICENSE("GPL");
