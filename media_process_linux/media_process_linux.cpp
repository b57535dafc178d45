/*
 * media_process_linux: module start and stop, and the control device
 * /dev/media_process through which user space binds, unbinds and queries
 * channels and reads the version record.
 */
#include "media_process_linux/media_process_linux.h"
#include "media_manage/media_log.h"
#include "media_manage/media_manage.h"
#include <linux/clk.h>
#include <linux/errno.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#define MEDIA_PTS_REG_PHYS 0xec100040ul
#define MEDIA_PTS_REG_SIZE 4
#define MEDIA_PTS_CLK_NAME "pts_clk"

/* The module's own copy of a command's record. */
union media_ioc_record {
	media_bind_param bind;
	media_version version;
};

/* One row per command: the bytes copied in, the bytes copied back out
 * (after success only where the command fills the record) and the
 * operation on the module's copy. */
struct media_ioc_desc {
	u32 cmd;
	u32 in_size;
	u32 out_size;
	bool out_always;
	int32_t (*op)(union media_ioc_record *rec);
};

static int32_t media_ioc_bind(union media_ioc_record *rec)
{
	return media_bind(rec->bind.src, rec->bind.dst);
}

static int32_t media_ioc_unbind(union media_ioc_record *rec)
{
	return media_unbind(rec->bind.src);
}

static int32_t media_ioc_getbind(union media_ioc_record *rec)
{
	return media_getbind(&rec->bind);
}

static int32_t media_ioc_get_version(union media_ioc_record *rec)
{
	return media_get_version(&rec->version);
}

/* Indexed by command number, the low byte of the code. */
static const struct media_ioc_desc media_ioctls[] = {
	{ MEDIA_IOC_BIND, sizeof(media_bind_param), 0, false, media_ioc_bind },
	{ MEDIA_IOC_UNBIND, sizeof(media_chan_id), 0, false, media_ioc_unbind },
	{ MEDIA_IOC_GETBIND, sizeof(media_bind_param), sizeof(media_bind_param),
	  false, media_ioc_getbind },
	{ MEDIA_IOC_GET_VERSION, 0, sizeof(media_version), true,
	  media_ioc_get_version },
};

static long media_control(struct file *, unsigned int cmd, unsigned long arg)
{
	const struct media_ioc_desc *desc;
	union media_ioc_record rec;
	void __user *uarg = (void __user *)arg;
	int32_t ret;

	if (cmd - MEDIA_IOC_BIND >= ARRAY_SIZE(media_ioctls))
		return MEDIA_ERR_FAILED;
	if (!uarg)
		return MEDIA_ERR_NULL_PTR;
	desc = &media_ioctls[cmd - MEDIA_IOC_BIND];

	__memzero(&rec, sizeof(rec));
	if (copy_from_user(&rec, uarg, desc->in_size))
		return -EFAULT;
	ret = desc->op(&rec);
	if ((ret == 0 || desc->out_always) &&
	    copy_to_user(uarg, &rec, desc->out_size))
		return -EFAULT;
	return ret;
}

static int kx_media_open(struct inode *, struct file *)
{
	/* Everything but the PTS lock, which start made once.  Commands may
	 * be running: they read each slot once, so a slot cleared under
	 * them is seen either whole or not at all. */
	media_chan_clear();
	WRITE_ONCE(media_handle.info_list, NULL);
	WRITE_ONCE(media_handle.vpu_status_fn, NULL);
	pts_ctrl_clear();

	MEDIA_DEBUG("media_process open success.\n");
	return 0;
}

static int kx_media_release(struct inode *, struct file *)
{
	MEDIA_DEBUG("media process release success!!!\n");
	return 0;
}

static const struct file_operations media_process_fops = {
	THIS_MODULE,	  /* owner */
	NULL,		  /* llseek */
	NULL,		  /* read */
	NULL,		  /* write */
	media_control,	  /* unlocked_ioctl */
	kx_media_open,	  /* open */
	kx_media_release, /* release */
};

static __moduledata struct miscdevice media_process_miscdev = {
	MISC_DYNAMIC_MINOR,
	"media_process",
	&media_process_fops,
};

/* Starts the PTS clock and records its rate.  The clock stays enabled for
 * the module's life: nothing disables it. */
static int media_pts_clk_start(void)
{
	struct clk *clk = clk_get(NULL, MEDIA_PTS_CLK_NAME);
	int ret;

	if (IS_ERR(clk))
		return (int)PTR_ERR(clk);
	ret = clk_enable(clk);
	if (ret)
		return ret;
	media_glb.pts_rate = (u32)clk_get_rate(clk);
	return 0;
}

static int media_process_module_init(void)
{
	int ret;

	mutex_init(&media_handle.pts_ctrl.muGetPts);

	ret = misc_register(&media_process_miscdev);
	if (ret < 0)
		goto fail;

	__memzero(&media_glb, sizeof(media_glb));
	ret = media_pts_clk_start();
	if (ret)
		goto fail_deregister;

	media_glb.pts_reg = __arm_ioremap(MEDIA_PTS_REG_PHYS,
					  MEDIA_PTS_REG_SIZE, MT_DEVICE);
	if (!media_glb.pts_reg) {
		ret = -ENOMEM;
		goto fail_deregister;
	}

	media_proc_init();

	MEDIA_NOTICE("media process init success!!\n");
	return 0;

fail_deregister:
	misc_deregister(&media_process_miscdev);
fail:
	MEDIA_ERROR("media process init fail [%d]!!\n", ret);
	return ret;
}

static void media_process_module_exit(void)
{
	MEDIA_NOTICE("rmmod %s\n", __func__);
	__iounmap(media_glb.pts_reg);
	media_proc_exit();
	misc_deregister(&media_process_miscdev);
}

module_init(media_process_module_init);
module_exit(media_process_module_exit);

MODULE_DESCRIPTION("media_process");
MODULE_VERSION("1:1.0");
