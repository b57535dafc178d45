/* Calls what no kernel has: the load must be refused before init runs. */
#include <linux/module.h>
#include <stdio.h>
#include <stdlib.h>

static int __init uses_libc_init(void)
{
	char *p = malloc(16);
	printf("uses_libc: init ran, %p\n", (void *)p);
	free(p);
	return 0;
}

static void __exit uses_libc_exit(void) {}

module_init(uses_libc_init);
module_exit(uses_libc_exit);
MODULE_LICENSE("GPL");
