/* An encoder channel whose bind writes through a null pointer. */
#include <linux/module.h>
#include <media_process.h>

/* Registers channel 0x101, whose bind callback stores through this pointer. Nothing assigns it, so
   as a static it is null and the first bind faults inside oops_bind_bind. */
static int *oops_bind_target;

static int32_t oops_bind_bind(const media_src_ops *src,
			      const media_dst_ops *dst)
{
	(void)src;
	(void)dst;
	*(volatile int *)oops_bind_target = 1;
	return 0;
}

static const media_dst_ops oops_bind_ops = {
	.bind = oops_bind_bind,
};

static int __init oops_bind_init(void)
{
	return media_dst_register(0x101, &oops_bind_ops, 64, 64);
}

static void __exit oops_bind_exit(void)
{
	media_dst_unregister(0x101);
}

module_init(oops_bind_init);
module_exit(oops_bind_exit);
MODULE_LICENSE("GPL");
