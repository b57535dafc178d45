/* A destination that registers encoder channel 6 at load and forgets to
 * unregister it at exit: media_process takes the channel out when the
 * module goes, so that nothing calls into code that is gone. */
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

#include <media_process.h>

static const media_src_ops *leaves_source;

static int32_t leaves_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)dst;
	leaves_source = src;
	return 0;
}

static int32_t leaves_unbind(const media_dst_ops *dst)
{
	(void)dst;
	leaves_source = NULL;
	return 0;
}

static int32_t leaves_getbind(const media_src_ops **src,
			      const media_dst_ops *dst)
{
	(void)dst;
	*src = leaves_source;
	return 0;
}

static const media_dst_ops leaves_ops = {
	.bind = leaves_bind,
	.unbind = leaves_unbind,
	.getbind = leaves_getbind,
};

static int __init leaves_init(void)
{
	return media_dst_register(0x106, &leaves_ops, 720, 576) ? -EINVAL : 0;
}

static void __exit leaves_exit(void)
{
	/* media_dst_unregister(0x106) is missing. */
}

module_init(leaves_init);
module_exit(leaves_exit);

MODULE_LICENSE("GPL");
