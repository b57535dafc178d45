/* Exports a function to the modules loaded after it. */
#include <linux/kernel.h>
#include <linux/module.h>

int exporter_scale(int x)
{
	return 3 * x;
}
EXPORT_SYMBOL(exporter_scale);

static int __init exporter_init(void)
{
	return 0;
}

static void __exit exporter_exit(void) {}

module_init(exporter_init);
module_exit(exporter_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("exports exporter_scale");
