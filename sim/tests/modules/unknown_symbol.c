/* A module that needs what no kernel gives a module: the C library's
 * malloc.  Its load is refused before its init runs. */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

#include <stddef.h>

void *malloc(size_t size);

void *unknown_symbol_buffer;

static int __init unknown_symbol_init(void)
{
	printk(KERN_INFO "unknown_symbol: init ran\n");
	unknown_symbol_buffer = malloc(16);
	return unknown_symbol_buffer ? 0 : -ENOMEM;
}
module_init(unknown_symbol_init);

MODULE_LICENSE("GPL");
