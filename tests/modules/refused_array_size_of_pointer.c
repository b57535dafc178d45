/* ARRAY_SIZE of a pointer: a C array's size only, refused for a pointer,
 * whose size would be taken for the array's. */
#include <linux/kernel.h>
#include <linux/module.h>

unsigned long count_of(const int *table);
unsigned long count_of(const int *table)
{
	return ARRAY_SIZE(table);
}

MODULE_LICENSE("GPL");
