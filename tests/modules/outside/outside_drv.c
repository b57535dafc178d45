/* A driver's module built outside the project: an encoder channel whose
 * number is a parameter, registered at init and unregistered at exit; a
 * function it exports and one of its own that stays inside it. */
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <media_process.h>

static int channel = 4;
module_param(channel, int, 0444);
MODULE_PARM_DESC(channel, "encoder channel");

static media_dst_ops *outside_ops;

int outside_width(void);
int outside_width(void)
{
	return 640;
}

int outside_channel(void)
{
	return channel;
}
EXPORT_SYMBOL(outside_channel);

static int __init outside_init(void)
{
	int32_t ret;

	outside_ops = kzalloc(sizeof(*outside_ops), GFP_KERNEL);
	if (!outside_ops)
		return -ENOMEM;
	ret = media_dst_register(MEDIA_CHAN_BASE + (media_chan_id)channel,
				 outside_ops, (uint32_t)outside_width(), 480);
	if (ret) {
		kfree(outside_ops);
		return -EINVAL;
	}
	pr_info("outside_drv: encoder channel %d\n", channel);
	return 0;
}

static void __exit outside_exit(void)
{
	media_dst_unregister(MEDIA_CHAN_BASE + (media_chan_id)channel);
	kfree(outside_ops);
}

module_init(outside_init);
module_exit(outside_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("a driver built outside the project");
