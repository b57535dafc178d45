/*
 * example_enc: an encoder destination as a module of its own, beside
 * media_process.  The same source builds for the chip and, with
 * media_process_add_module, for the workstation.
 *
 *   insmod example_enc.ko channel=5
 *
 * serves encoder channel 5 (id 0x105).  The module creates its device
 * /dev/example_enc and its status file /proc/driver/example_enc, and
 * registers the channel when the device is opened: the media software
 * opens /dev/media_process first, whose open clears every channel table,
 * then the drivers' devices.  The channel stays registered until the next
 * open of /dev/example_enc re-registers it or the module is removed.
 *
 * The binding lives here, as in every media driver: bind remembers the
 * source, getbind reports it, unbind forgets it.  media_process calls
 * unbind only to undo a bind that the source then refused; when a source
 * that fed this channel goes, its driver calls unbind to say so (the
 * reference VPU driver does), so that another source can bind after it.
 */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>

#include <media_process.h>

#define EXAMPLE_NAME "example_enc"
#define EXAMPLE_PROC_PATH "driver/" EXAMPLE_NAME

static int channel = 5;
module_param(channel, int, 0444);
MODULE_PARM_DESC(channel, "encoder channel to serve, 0 to 7 (default 5)");

static unsigned int width = 1920;
module_param(width, uint, 0444);
MODULE_PARM_DESC(width, "picture width in pixels (default 1920)");

static unsigned int height = 1080;
module_param(height, uint, 0444);
MODULE_PARM_DESC(height, "picture height in pixels (default 1080)");

/* The channel: its operation table first, so that an entry finds the
 * channel from the table address it is called with. */
struct example_chan {
	media_dst_ops ops;
	media_chan_id id;
	spinlock_t lock; /* the binding and its counts; entries are short */
	const media_src_ops *source;
	unsigned int binds;
	unsigned int unbinds;
	unsigned int refusals;
};

static int32_t example_bind(const media_src_ops *src, const media_dst_ops *dst);
static int32_t example_unbind(const media_dst_ops *dst);
static int32_t example_getbind(const media_src_ops **src,
			       const media_dst_ops *dst);

static struct example_chan example = {
	.ops = {
		.reserved = NULL,
		.bind = example_bind,
		.unbind = example_unbind,
		.getbind = example_getbind,
	},
};

/* Serialises opens of the device, which register the channel. */
static struct mutex example_open_lock;
static unsigned int example_opens;

/* ops is the first member of its channel. */
static struct example_chan *chan_of(const media_dst_ops *ops)
{
	return (struct example_chan *)ops;
}

/* One source at a time; the same one again is no change. */
static int32_t example_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	struct example_chan *c = chan_of(dst);
	int32_t ret = 0;

	spin_lock(&c->lock);
	if (c->source && c->source != src) {
		c->refusals++;
		ret = -EBUSY;
	} else {
		c->source = src;
		c->binds++;
	}
	spin_unlock(&c->lock);
	if (ret)
		printk(KERN_INFO EXAMPLE_NAME
		       ": channel %#x already takes a source\n",
		       c->id);
	else
		printk(KERN_INFO EXAMPLE_NAME ": channel %#x takes a source\n",
		       c->id);
	return ret;
}

/* The module undoing this channel's bind, or the source's driver saying
 * that the source went. */
static int32_t example_unbind(const media_dst_ops *dst)
{
	struct example_chan *c = chan_of(dst);

	spin_lock(&c->lock);
	c->source = NULL;
	c->unbinds++;
	spin_unlock(&c->lock);
	printk(KERN_INFO EXAMPLE_NAME ": channel %#x takes no source\n", c->id);
	return 0;
}

/* The place to fill comes first in a destination's getbind. */
static int32_t example_getbind(const media_src_ops **src,
			       const media_dst_ops *dst)
{
	struct example_chan *c = chan_of(dst);

	spin_lock(&c->lock);
	*src = c->source;
	spin_unlock(&c->lock);
	return 0;
}

/* ---- /dev/example_enc ---------------------------------------------------- */

static int example_open(struct inode *inode, struct file *file)
{
	int32_t ret;

	(void)inode;
	(void)file;
	mutex_lock(&example_open_lock);
	ret = media_dst_register(example.id, &example.ops, width, height);
	if (!ret)
		example_opens++;
	mutex_unlock(&example_open_lock);
	if (ret) {
		printk(KERN_ERR EXAMPLE_NAME
		       ": cannot register channel %#x [%d]\n",
		       example.id, ret);
		return -ENODEV;
	}
	printk(KERN_INFO EXAMPLE_NAME ": channel %#x registered, %ux%u\n",
	       example.id, width, height);
	return 0;
}

static int example_release(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	return 0;
}

static const struct file_operations example_fops = {
	.owner = THIS_MODULE,
	.open = example_open,
	.release = example_release,
};

static struct miscdevice example_miscdev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = EXAMPLE_NAME,
	.fops = &example_fops,
};

/* ---- /proc/driver/example_enc: one record a line ------------------------- */

static void show_channel(struct seq_file *m)
{
	seq_printf(m, "%d (id %#x)", channel, example.id);
}

static void show_size(struct seq_file *m)
{
	seq_printf(m, "%ux%u", width, height);
}

static void show_opens(struct seq_file *m)
{
	mutex_lock(&example_open_lock);
	seq_printf(m, "%u", example_opens);
	mutex_unlock(&example_open_lock);
}

/* The module's answer, not this driver's memory: it tells whether the
 * channel is still registered (an open of /dev/media_process clears it)
 * and names the source by its channel id. */
static void show_source(struct seq_file *m)
{
	media_bind_param query = { 0, example.id };
	int32_t ret = media_getbind(&query);

	if (ret == MEDIA_ERR_BAD_CHAN)
		seq_printf(m, "none, not registered: open /dev/" EXAMPLE_NAME);
	else if (ret)
		seq_printf(m, "unknown [%d]", ret);
	else if (!query.src)
		seq_printf(m, "none");
	else
		seq_printf(m, "%#x", query.src);
}

static void show_counts(struct seq_file *m)
{
	unsigned int binds, unbinds, refusals;

	spin_lock(&example.lock);
	binds = example.binds;
	unbinds = example.unbinds;
	refusals = example.refusals;
	spin_unlock(&example.lock);
	seq_printf(m, "%u bound, %u unbound, %u refused", binds, unbinds,
		   refusals);
}

struct example_record {
	const char *name;
	void (*show)(struct seq_file *m);
};

static const struct example_record example_records[] = {
	{ "channel", show_channel }, { "size", show_size },
	{ "opens", show_opens },     { "source", show_source },
	{ "binds", show_counts },
};

static void *example_seq_start(struct seq_file *m, loff_t *pos)
{
	(void)m;
	if (*pos < 0 || *pos >= (loff_t)ARRAY_SIZE(example_records))
		return NULL;
	return (void *)&example_records[*pos];
}

static void *example_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	(void)v;
	++*pos;
	return example_seq_start(m, pos);
}

static void example_seq_stop(struct seq_file *m, void *v)
{
	(void)m;
	(void)v;
}

static int example_seq_show(struct seq_file *m, void *v)
{
	const struct example_record *r = v;

	seq_printf(m, "%-8s ", r->name);
	r->show(m);
	seq_printf(m, "\n");
	return 0;
}

static const struct seq_operations example_seq_ops = {
	.start = example_seq_start,
	.next = example_seq_next,
	.stop = example_seq_stop,
	.show = example_seq_show,
};

static int example_proc_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return seq_open(file, &example_seq_ops);
}

static const struct file_operations example_proc_fops = {
	.owner = THIS_MODULE,
	.open = example_proc_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = seq_release,
};

/* ---- Start and stop -------------------------------------------------------
 */

static int __init example_init(void)
{
	struct proc_dir_entry *entry;
	int ret;

	if (channel < 0 || channel >= MEDIA_ENC_CHAN_NUM) {
		printk(KERN_ERR EXAMPLE_NAME
		       ": channel=%d: an encoder channel is 0 to "
		       "%d\n",
		       channel, MEDIA_ENC_CHAN_NUM - 1);
		return -EINVAL;
	}
	example.id = MEDIA_CHAN_BASE + (media_chan_id)channel;
	spin_lock_init(&example.lock);
	mutex_init(&example_open_lock);

	ret = misc_register(&example_miscdev);
	if (ret < 0)
		goto fail;
	entry = create_proc_entry(EXAMPLE_PROC_PATH, 0444, NULL);
	if (!entry) {
		ret = -ENOMEM;
		goto fail_deregister;
	}
	entry->proc_fops = &example_proc_fops;

	printk(KERN_INFO EXAMPLE_NAME ": encoder channel %d (id %#x), %ux%u\n",
	       channel, example.id, width, height);
	return 0;

fail_deregister:
	misc_deregister(&example_miscdev);
fail:
	printk(KERN_ERR EXAMPLE_NAME ": init fail [%d]\n", ret);
	return ret;
}

/* Lets go of the source and takes the channel out of the registry, if this
 * driver ever put it there: its table goes with the module, and no source
 * may keep it. */
static void __exit example_exit(void)
{
	if (example_opens) {
		media_unbind_dst(example.id);
		media_dst_unregister(example.id);
	}
	remove_proc_entry(EXAMPLE_PROC_PATH, NULL);
	misc_deregister(&example_miscdev);
	printk(KERN_INFO EXAMPLE_NAME ": channel %#x gone\n", example.id);
}

module_init(example_init);
module_exit(example_exit);

MODULE_LICENSE("GPL");
MODULE_AUTHOR("media_process developers");
MODULE_DESCRIPTION("An encoder destination beside media_process");
