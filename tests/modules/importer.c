/* Uses another module's export. */
#include <linux/kernel.h>
#include <linux/module.h>

/* The init calls exporter_scale, which another module defines, so the loader must resolve the
   symbol before importer_init runs. */
int exporter_scale(int x);

static int __init importer_init(void)
{
	printk(KERN_INFO "importer: exporter_scale(7) = %d\n",
	       exporter_scale(7));
	return 0;
}

static void __exit importer_exit(void) {}

module_init(importer_init);
module_exit(importer_exit);
MODULE_LICENSE("GPL");
