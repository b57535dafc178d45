/*
 * media_process_linux: module start and stop, and the control device
 * /dev/media_process through which user space binds, unbinds and queries
 * channels and reads the version record.
 */
#include "media_process_linux/media_process_linux.h"
#include "media_manage/media_chan_call.h"
#include "media_manage/media_log.h"
#include "media_manage/media_manage.h"
#include <linux/clk.h>
#include <linux/errno.h>
#include <linux/io.h>
#include <linux/ioctl.h>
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

/* One row per command: its code, the bytes copied in, the bytes copied
 * back out (after success only where the command fills the record) and
 * the operation on the module's copy. */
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

/* Indexed by command number, the low byte of the code (_IOC_NR); a code
 * with that number but another type, size or direction is no command of
 * ours, so each row's code is checked against the command. */
static const struct media_ioc_desc media_ioctls[] = {
	{ .cmd = MEDIA_IOC_BIND,
	  .in_size = sizeof(media_bind_param),
	  .out_size = 0,
	  .out_always = false,
	  .op = media_ioc_bind },
	{ .cmd = MEDIA_IOC_UNBIND,
	  .in_size = sizeof(media_chan_id),
	  .out_size = 0,
	  .out_always = false,
	  .op = media_ioc_unbind },
	{ .cmd = MEDIA_IOC_GETBIND,
	  .in_size = sizeof(media_bind_param),
	  .out_size = sizeof(media_bind_param),
	  .out_always = false,
	  .op = media_ioc_getbind },
	{ .cmd = MEDIA_IOC_GET_VERSION,
	  .in_size = 0,
	  .out_size = sizeof(media_version),
	  .out_always = true,
	  .op = media_ioc_get_version },
};

static long media_control(struct file *file, unsigned int cmd,
			  unsigned long arg)
{
	const struct media_ioc_desc *desc;
	union media_ioc_record rec;
	void __user *uarg = (void __user *)arg;
	int32_t ret;

	(void)file;
	if (_IOC_NR(cmd) >= ARRAY_SIZE(media_ioctls) ||
	    media_ioctls[_IOC_NR(cmd)].cmd != cmd)
		return MEDIA_ERR_FAILED;
	if (!uarg)
		return MEDIA_ERR_NULL_PTR;
	desc = &media_ioctls[_IOC_NR(cmd)];

	__memzero(&rec, sizeof(rec));
	if (copy_from_user(&rec, uarg, desc->in_size))
		return -EFAULT;
	ret = desc->op(&rec);
	if ((ret == 0 || desc->out_always) &&
	    copy_to_user(uarg, &rec, desc->out_size))
		return -EFAULT;
	return ret;
}

static int kx_media_open(struct inode *inode, struct file *file)
{
	/* Everything but the PTS lock, which start made once.  Commands may
	 * be running: they read each slot once, so a slot cleared under
	 * them is seen either whole or not at all. */
	media_chan_clear();
	WRITE_ONCE(media_handle.info_list, NULL);
	WRITE_ONCE(media_handle.vpu_status_fn, NULL);
	pts_ctrl_clear();
	(void)inode;
	(void)file;

	MEDIA_DEBUG("media_process open success.\n");
	return 0;
}

static int kx_media_release(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	MEDIA_DEBUG("media process release success!!!\n");
	return 0;
}

static const struct file_operations media_process_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = media_control,
	.open = kx_media_open,
	.release = kx_media_release,
};

static __moduledata struct miscdevice media_process_miscdev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "media_process",
	.fops = &media_process_fops,
};

/* ---- A driver's module going away ----------------------------------------
 * What a removed module left registered would point into code that is no
 * longer there; before its code goes, each channel whose table lies in it
 * is unbound and unregistered, a binding another channel holds to one of
 * its tables is undone, and its providers and VPU hook are unregistered,
 * with an error line for each: the module's exit should have done it. */

static bool media_in_module(const void *p, struct module *mod)
{
	return p && __module_address((unsigned long)p) == mod;
}

static void media_drop_src(media_chan_id id, struct module *mod)
{
	const media_src_ops *ops =
		READ_ONCE(media_handle.src_ops[id - MEDIA_CHAN_BASE]);
	const media_dst_ops *peer = NULL;

	if (!ops)
		return;
	if (media_in_module(ops, mod)) {
		MEDIA_ERROR("module %s removed with src channel 0x%x "
			    "registered: unbound and unregistered\n",
			    mod->name, id);
		if (ops->unbind)
			media_call_src_unbind(ops);
		media_src_unregister(id);
	} else if (ops->getbind && media_call_src_getbind(ops, &peer) == 0 &&
		   media_in_module(peer, mod) && ops->unbind) {
		MEDIA_ERROR("module %s removed while src channel 0x%x is "
			    "bound to it: unbound\n",
			    mod->name, id);
		media_call_src_unbind(ops);
	}
}

static void media_drop_dst(media_chan_id id, struct module *mod)
{
	int slot = media_dst_slot(id);
	const media_dst_ops *ops;
	const media_src_ops *peer = NULL;

	if (slot < 0)
		return;
	ops = READ_ONCE(media_handle.dst_ops[slot]);
	if (!ops)
		return;
	if (media_in_module(ops, mod)) {
		MEDIA_ERROR("module %s removed with dst channel 0x%x "
			    "registered: unbound and unregistered\n",
			    mod->name, id);
		media_unbind_dst(id);
		media_dst_unregister(id);
	} else if (ops->getbind && media_call_dst_getbind(&peer, ops) == 0 &&
		   media_in_module(peer, mod) && ops->unbind) {
		MEDIA_ERROR("module %s removed while dst channel 0x%x is "
			    "bound to it: unbound\n",
			    mod->name, id);
		media_call_dst_unbind(ops);
	}
}

static void media_drop_module(struct module *mod)
{
	static const media_chan_id dst_others[] = { MEDIA_DST_VOU,
						    MEDIA_DST_AUX };
	media_info *info, *next;
	media_chan_id id;

	for (id = MEDIA_CHAN_BASE; id < MEDIA_CHAN_BASE + MEDIA_VPU_CHAN_NUM;
	     id++)
		media_drop_src(id, mod);
	for (id = MEDIA_CHAN_BASE; id < MEDIA_CHAN_BASE + MEDIA_ENC_CHAN_NUM;
	     id++)
		media_drop_dst(id, mod);
	for (size_t i = 0; i < ARRAY_SIZE(dst_others); i++)
		media_drop_dst(dst_others[i], mod);

	for (info = READ_ONCE(media_handle.info_list); info; info = next) {
		next = info->next;
		if (media_in_module(info, mod) ||
		    media_in_module((const void *)info->get, mod)) {
			MEDIA_ERROR("module %s removed with provider %u "
				    "registered: unregistered\n",
				    mod->name, info->id);
			media_info_unregister(info);
		}
	}
	if (media_in_module((const void *)READ_ONCE(media_handle.vpu_status_fn),
			    mod)) {
		MEDIA_ERROR("module %s removed with the VPU hook registered: "
			    "unregistered\n",
			    mod->name);
		media_vpu_unregister();
	}
}

static int media_module_notify(struct notifier_block *nb, unsigned long action,
			       void *data)
{
	(void)nb;
	if (action == MODULE_STATE_GOING)
		media_drop_module((struct module *)data);
	return NOTIFY_DONE;
}

static __moduledata struct notifier_block media_module_nb = {
	.notifier_call = media_module_notify,
	.next = NULL,
	.priority = 0,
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
	register_module_notifier(&media_module_nb);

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
	unregister_module_notifier(&media_module_nb);
	__iounmap(media_glb.pts_reg);
	media_proc_exit();
	misc_deregister(&media_process_miscdev);
}

module_init(media_process_module_init);
module_exit(media_process_module_exit);

MODULE_DESCRIPTION("media_process");
MODULE_VERSION("1:1.0");
