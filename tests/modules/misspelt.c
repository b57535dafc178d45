/* Calls an export of media_process by a wrong name. */
#include <linux/module.h>
#include <media_process.h>

int32_t media_dst_registr(media_chan_id id, const media_dst_ops *ops,
			  uint32_t width, uint32_t height);

static const media_dst_ops misspelt_ops;

static int __init misspelt_init(void)
{
	return media_dst_registr(0x105, &misspelt_ops, 64, 64);
}

static void __exit misspelt_exit(void) {}

module_init(misspelt_init);
module_exit(misspelt_exit);
MODULE_LICENSE("GPL");
