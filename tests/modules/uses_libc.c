/* Calls what no kernel has: the load must be refused before init runs.
 * A module's build reaches no C library header, so the driver declares
 * the functions itself, as a careless port might. */
#include <linux/module.h>

void *malloc(size_t size);
void free(void *p);
int printf(const char *fmt, ...);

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
