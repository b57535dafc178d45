/* A module that needs what no kernel gives a module: the C library's
 * malloc, and an export of media_process misspelt.  Its load is refused
 * before its init runs. */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

#include <stddef.h>

void *malloc(size_t size);
int media_dst_registr(unsigned int id, const void *ops, unsigned int width,
		      unsigned int height);

static int __init unknown_symbol_init(void)
{
	pr_info("unknown_symbol: init ran\n");
	return malloc(16) ? media_dst_registr(0x105, NULL, 0, 0) : -ENOMEM;
}
module_init(unknown_symbol_init);

MODULE_LICENSE("GPL");
