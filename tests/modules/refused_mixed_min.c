/* min of a signed and an unsigned value: the kernel's min refuses the
 * pair (the unsigned comparison would make -1 the larger). */
#include <linux/kernel.h>
#include <linux/module.h>

int smaller(int a, unsigned int b);
int smaller(int a, unsigned int b)
{
	return (int)min(a, b);
}

MODULE_LICENSE("GPL");
