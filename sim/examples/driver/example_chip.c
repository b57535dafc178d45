/*
 * example_chip: the driver of a frame encoder block, a platform driver.
 *
 *   insmod example_chip.ko channel=6
 *
 * The probe maps the block's registers, checks its id and takes its
 * interrupt.  Programs queue frames with an ioctl of /dev/example_chip;
 * the frames wait on a list, and a work item starts the next whenever
 * the block is idle.  The block raises its interrupt when a frame is
 * done: the handler takes the result, wakes the readers sleeping in
 * read() or poll(), signals the files that asked for SIGIO (O_ASYNC) and
 * schedules the work again.  A watchdog timer,
 * armed with each start, resets a block that never finishes and fails
 * its frame with -ETIMEDOUT.  The block writes each frame's output into
 * a coherent DMA buffer, which programs map with mmap: they read the
 * output there and write the next frame's input, with no copy.
 *
 * The block is also encoder channel `channel` of media_process (id
 * 0x100 + channel), registered at each open of /dev/example_chip: the
 * media software opens /dev/media_process first, whose open clears every
 * channel table, then the drivers' devices.
 */
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/uaccess.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

#include <media_process.h>

#include "example_chip.h"

#define EXCHIP_NAME "example_chip"

static int channel = 6;
module_param(channel, int, 0444);
MODULE_PARM_DESC(channel, "encoder channel to serve, 0 to 7 (default 6)");

/* Frames queued and not yet read, at most. */
#define EXCHIP_QUEUE_MAX 16

struct exchip_frame_job {
	struct list_head node;
	struct exchip_job job;
	struct exchip_frame done;
};

struct exchip {
	/* The encoder channel's table first: an entry finds the block from
	 * the table address it is called with. */
	media_dst_ops ops;
	media_chan_id id;
	const media_src_ops *source;

	struct device *dev;
	u8 __iomem *regs;
	int irq;
	struct miscdevice misc;
	void *fb; /* the frame buffer, EXCHIP_FB_SIZE bytes */
	dma_addr_t fb_bus;

	/* Guards everything below; taken by the handler and the timer. */
	spinlock_t lock;
	struct list_head pending; /* queued, not started */
	struct list_head done;	  /* finished, not read */
	struct exchip_frame_job *running;
	unsigned int count; /* on both lists and running */
	int stopping;	    /* remove has begun: start nothing */
	struct exchip_stats stats;

	struct work_struct start_work;
	struct timer_list watchdog;
	wait_queue_head_t readq;
	struct fasync_struct *async_queue; /* files that asked for SIGIO */
	struct mutex open_lock;		   /* opens register the channel */
	int registered;
};

/* One block per module: the channel's table has no room for more. */
static struct exchip *the_chip;

static struct exchip *chip_of(const media_dst_ops *ops)
{
	return container_of(ops, struct exchip, ops);
}

/* ---- The encoder channel ---- */

static int32_t exchip_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	struct exchip *c = chip_of(dst);
	unsigned long flags;
	int32_t ret = 0;

	spin_lock_irqsave(&c->lock, flags);
	if (c->source && c->source != src)
		ret = -EBUSY;
	else
		c->source = src;
	spin_unlock_irqrestore(&c->lock, flags);
	return ret;
}

static int32_t exchip_unbind(const media_dst_ops *dst)
{
	struct exchip *c = chip_of(dst);
	unsigned long flags;

	spin_lock_irqsave(&c->lock, flags);
	c->source = NULL;
	spin_unlock_irqrestore(&c->lock, flags);
	return 0;
}

static int32_t exchip_getbind(const media_src_ops **src,
			      const media_dst_ops *dst)
{
	struct exchip *c = chip_of(dst);
	unsigned long flags;

	spin_lock_irqsave(&c->lock, flags);
	*src = c->source;
	spin_unlock_irqrestore(&c->lock, flags);
	return 0;
}

/* ---- The block ---- */

/* Starts the next queued frame when the block is idle.  The watchdog is
 * armed before the start, so that a frame finishing at once finds it to
 * stop. */
static void exchip_start_next(struct work_struct *work)
{
	struct exchip *c = container_of(work, struct exchip, start_work);
	struct exchip_frame_job *j = NULL;
	unsigned long flags;

	spin_lock_irqsave(&c->lock, flags);
	if (!c->stopping && !c->running && !list_empty(&c->pending)) {
		j = list_first_entry(&c->pending, struct exchip_frame_job,
				     node);
		list_del(&j->node);
		c->running = j;
		c->stats.queued--;
		mod_timer(&c->watchdog,
			  jiffies + msecs_to_jiffies(EXCHIP_WATCHDOG_MS));
	}
	spin_unlock_irqrestore(&c->lock, flags);
	if (!j)
		return;
	writel(j->job.seq, c->regs + EXCHIP_JOB);
	writel(j->job.size, c->regs + EXCHIP_SIZE);
	writel(EXCHIP_STATUS_DONE, c->regs + EXCHIP_IRQ_EN);
	writel(EXCHIP_CTRL_START, c->regs + EXCHIP_CTRL);
}

/* Puts the running frame on the done list with its status, under the
 * lock; the caller wakes the readers. */
static void exchip_finish(struct exchip *c, int status, u32 length)
{
	struct exchip_frame_job *j = c->running;

	c->running = NULL;
	j->done.seq = j->job.seq;
	j->done.status = status;
	j->done.length = length;
	list_add_tail(&j->node, &c->done);
	if (status)
		c->stats.timeouts++;
	else
		c->stats.frames++;
}

static irqreturn_t exchip_interrupt(int irq, void *dev_id)
{
	struct exchip *c = dev_id;
	u32 status = readl(c->regs + EXCHIP_STATUS);
	u32 length;

	(void)irq;
	if (!(status & EXCHIP_STATUS_DONE)) {
		spin_lock(&c->lock);
		c->stats.spurious++;
		spin_unlock(&c->lock);
		return IRQ_NONE;
	}
	length = readl(c->regs + EXCHIP_RESULT);
	writel(EXCHIP_STATUS_DONE, c->regs + EXCHIP_STATUS);

	spin_lock(&c->lock);
	/* A frame the watchdog already failed finishes late: no one's. */
	if (c->running) {
		del_timer(&c->watchdog);
		exchip_finish(c, 0, length);
	}
	if (!c->stopping)
		schedule_work(&c->start_work);
	spin_unlock(&c->lock);
	wake_up_interruptible(&c->readq);
	kill_fasync(&c->async_queue, SIGIO, POLL_IN);
	return IRQ_HANDLED;
}

static void exchip_watchdog(unsigned long data)
{
	struct exchip *c = (struct exchip *)data;
	unsigned long flags;
	u32 seq = 0;
	int hung = 0;

	/* The reset under the lock: no next frame starts before it.  The
	 * handler takes the lock too: interrupts off while it is held. */
	spin_lock_irqsave(&c->lock, flags);
	if (c->running) {
		seq = c->running->job.seq;
		exchip_finish(c, -ETIMEDOUT, 0);
		writel(EXCHIP_CTRL_RESET, c->regs + EXCHIP_CTRL);
		hung = 1;
		if (!c->stopping)
			schedule_work(&c->start_work);
	}
	spin_unlock_irqrestore(&c->lock, flags);
	if (!hung)
		return;
	dev_err(c->dev, "frame %u timed out after %u ms, resetting the block\n",
		seq, EXCHIP_WATCHDOG_MS);
	wake_up_interruptible(&c->readq);
	kill_fasync(&c->async_queue, SIGIO, POLL_IN);
}

/* ---- /dev/example_chip ---- */

static struct exchip *file_chip(struct file *file)
{
	return container_of(file->private_data, struct exchip, misc);
}

static int exchip_open(struct inode *inode, struct file *file)
{
	struct exchip *c = file_chip(file);
	unsigned long flags;
	int32_t ret;

	(void)inode;
	mutex_lock(&c->open_lock);
	ret = media_dst_register(c->id, &c->ops, 1920, 1080);
	if (!ret)
		c->registered = 1;
	mutex_unlock(&c->open_lock);
	if (ret) {
		dev_err(c->dev, "cannot register channel %#x [%d]\n", c->id,
			ret);
		return -ENODEV;
	}
	spin_lock_irqsave(&c->lock, flags);
	c->stats.files++;
	spin_unlock_irqrestore(&c->lock, flags);
	return 0;
}

static int exchip_release(struct inode *inode, struct file *file)
{
	struct exchip *c = file_chip(file);
	unsigned long flags;

	(void)inode;
	spin_lock_irqsave(&c->lock, flags);
	c->stats.files--;
	spin_unlock_irqrestore(&c->lock, flags);
	return 0;
}

static int exchip_has_done(struct exchip *c)
{
	unsigned long flags;
	int ret;

	spin_lock_irqsave(&c->lock, flags);
	ret = !list_empty(&c->done);
	spin_unlock_irqrestore(&c->lock, flags);
	return ret;
}

/* Whole records only, as many as fit, the oldest first; sleeps until one
 * is there unless the file is non-blocking. */
static ssize_t exchip_read(struct file *file, char __user *buf, size_t count,
			   loff_t *pos)
{
	struct exchip *c = file_chip(file);
	size_t copied = 0;

	(void)pos;
	if (count < sizeof(struct exchip_frame))
		return -EINVAL;
	if (!exchip_has_done(c)) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(c->readq, exchip_has_done(c)))
			return -ERESTARTSYS;
	}
	while (count - copied >= sizeof(struct exchip_frame)) {
		struct exchip_frame_job *j = NULL;
		unsigned long flags;

		spin_lock_irqsave(&c->lock, flags);
		if (!list_empty(&c->done)) {
			j = list_first_entry(&c->done, struct exchip_frame_job,
					     node);
			list_del(&j->node);
			c->count--;
		}
		spin_unlock_irqrestore(&c->lock, flags);
		if (!j)
			break;
		if (copy_to_user(buf + copied, &j->done, sizeof(j->done))) {
			/* Put it back: a bad buffer loses no frame. */
			spin_lock_irqsave(&c->lock, flags);
			list_add(&j->node, &c->done);
			c->count++;
			spin_unlock_irqrestore(&c->lock, flags);
			return copied ? (ssize_t)copied : -EFAULT;
		}
		kfree(j);
		copied += sizeof(struct exchip_frame);
	}
	return (ssize_t)copied;
}

static unsigned int exchip_poll(struct file *file,
				struct poll_table_struct *wait)
{
	struct exchip *c = file_chip(file);
	unsigned int mask = 0;
	unsigned long flags;

	poll_wait(file, &c->readq, wait);
	spin_lock_irqsave(&c->lock, flags);
	if (!list_empty(&c->done))
		mask |= POLLIN | POLLRDNORM;
	if (c->count < EXCHIP_QUEUE_MAX)
		mask |= POLLOUT | POLLWRNORM;
	spin_unlock_irqrestore(&c->lock, flags);
	return mask;
}

/* Each area of the frame buffer is counted while it is mapped: a split
 * opens the new part, munmap and the process's end close each. */
static void exchip_vm_open(struct vm_area_struct *vma)
{
	struct exchip *c = vma->vm_private_data;
	unsigned long flags;

	spin_lock_irqsave(&c->lock, flags);
	c->stats.mapped++;
	spin_unlock_irqrestore(&c->lock, flags);
}

static void exchip_vm_close(struct vm_area_struct *vma)
{
	struct exchip *c = vma->vm_private_data;
	unsigned long flags;

	spin_lock_irqsave(&c->lock, flags);
	c->stats.mapped--;
	spin_unlock_irqrestore(&c->lock, flags);
}

static const struct vm_operations_struct exchip_vm_ops = {
	.open = exchip_vm_open,
	.close = exchip_vm_close,
};

/* The frame buffer's pages from vm_pgoff on, uncached: the block writes
 * them behind the processor's back. */
static int exchip_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct exchip *c = file_chip(file);
	unsigned long size = vma->vm_end - vma->vm_start;
	unsigned long pages = EXCHIP_FB_SIZE >> PAGE_SHIFT;
	int ret;

	if (vma->vm_pgoff >= pages || size > (pages - vma->vm_pgoff)
						      << PAGE_SHIFT)
		return -EINVAL;
	vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
	ret = remap_pfn_range(vma, vma->vm_start,
			      (c->fb_bus >> PAGE_SHIFT) + vma->vm_pgoff, size,
			      vma->vm_page_prot);
	if (ret)
		return ret;
	vma->vm_flags |= VM_DONTEXPAND;
	vma->vm_ops = &exchip_vm_ops;
	vma->vm_private_data = c;
	/* The kernel opens only the copies and parts: the first is the
	 * driver's to count. */
	exchip_vm_open(vma);
	return 0;
}

/* SIGIO to the file's owner at each frame finished (or failed). */
static int exchip_fasync(int fd, struct file *file, int on)
{
	return fasync_helper(fd, file, on, &file_chip(file)->async_queue);
}

static long exchip_queue(struct exchip *c, const void __user *arg)
{
	struct exchip_frame_job *j;
	unsigned long flags;
	long ret = 0;

	j = kzalloc(sizeof(*j), GFP_KERNEL);
	if (!j)
		return -ENOMEM;
	if (copy_from_user(&j->job, arg, sizeof(j->job))) {
		kfree(j);
		return -EFAULT;
	}
	spin_lock_irqsave(&c->lock, flags);
	if (c->count >= EXCHIP_QUEUE_MAX) {
		ret = -EBUSY;
	} else {
		list_add_tail(&j->node, &c->pending);
		c->count++;
		c->stats.queued++;
	}
	spin_unlock_irqrestore(&c->lock, flags);
	if (ret) {
		kfree(j);
		return ret;
	}
	schedule_work(&c->start_work);
	return 0;
}

static long exchip_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct exchip *c = file_chip(file);
	struct exchip_stats stats;
	unsigned long flags;

	switch (cmd) {
	case EXCHIP_IOC_QUEUE:
		return exchip_queue(c, (const void __user *)arg);
	case EXCHIP_IOC_STATS:
		spin_lock_irqsave(&c->lock, flags);
		stats = c->stats;
		spin_unlock_irqrestore(&c->lock, flags);
		if (copy_to_user((void __user *)arg, &stats, sizeof(stats)))
			return -EFAULT;
		return 0;
	default:
		return -ENOTTY;
	}
}

static const struct file_operations exchip_fops = {
	.owner = THIS_MODULE,
	.open = exchip_open,
	.release = exchip_release,
	.read = exchip_read,
	.poll = exchip_poll,
	.fasync = exchip_fasync,
	.unlocked_ioctl = exchip_ioctl,
	.mmap = exchip_mmap,
};

/* ---- Probe and remove ---- */

static int exchip_probe(struct platform_device *pdev)
{
	struct exchip *c;
	struct resource *mem;
	u32 id;
	int ret;

	if (the_chip) {
		dev_err(&pdev->dev, "one block only\n");
		return -EBUSY;
	}
	c = devm_kzalloc(&pdev->dev, sizeof(*c), GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	c->dev = &pdev->dev;
	c->id = MEDIA_CHAN_BASE + (media_chan_id)channel;
	c->ops.bind = exchip_bind;
	c->ops.unbind = exchip_unbind;
	c->ops.getbind = exchip_getbind;
	spin_lock_init(&c->lock);
	INIT_LIST_HEAD(&c->pending);
	INIT_LIST_HEAD(&c->done);
	INIT_WORK(&c->start_work, exchip_start_next);
	setup_timer(&c->watchdog, exchip_watchdog, (unsigned long)c);
	init_waitqueue_head(&c->readq);
	mutex_init(&c->open_lock);

	mem = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	c->regs = devm_ioremap_resource(&pdev->dev, mem);
	if (IS_ERR(c->regs))
		return (int)PTR_ERR(c->regs);
	if (resource_size(mem) < EXCHIP_REGS_SIZE) {
		dev_err(&pdev->dev, "register block too small\n");
		return -EINVAL;
	}
	id = readl(c->regs + EXCHIP_ID);
	if (id != EXCHIP_ID_VALUE) {
		dev_err(&pdev->dev, "no block here: id %#x\n", id);
		return -ENODEV;
	}
	/* Quiet before the handler is there. */
	writel(EXCHIP_CTRL_RESET, c->regs + EXCHIP_CTRL);

	c->fb = dma_alloc_coherent(&pdev->dev, EXCHIP_FB_SIZE, &c->fb_bus,
				   GFP_KERNEL);
	if (!c->fb)
		return -ENOMEM;
	writel(c->fb_bus, c->regs + EXCHIP_FB);

	c->irq = platform_get_irq(pdev, 0);
	if (c->irq < 0) {
		ret = c->irq;
		goto free_fb;
	}
	ret = devm_request_irq(&pdev->dev, (unsigned int)c->irq,
			       exchip_interrupt, 0, EXCHIP_NAME, c);
	if (ret)
		goto free_fb;

	c->misc.minor = MISC_DYNAMIC_MINOR;
	c->misc.name = EXCHIP_NAME;
	c->misc.fops = &exchip_fops;
	ret = misc_register(&c->misc);
	if (ret)
		goto free_fb;

	platform_set_drvdata(pdev, c);
	the_chip = c;
	dev_info(&pdev->dev, "frame encoder, irq %d, channel %#x\n", c->irq,
		 c->id);
	return 0;

free_fb:
	writel(0, c->regs + EXCHIP_FB);
	dma_free_coherent(&pdev->dev, EXCHIP_FB_SIZE, c->fb, c->fb_bus);
	return ret;
}

/* Starts nothing more, waits for what runs, and drops the frames left:
 * the handler and the mapping go after, with the device's resources. */
static int exchip_remove(struct platform_device *pdev)
{
	struct exchip *c = platform_get_drvdata(pdev);
	struct exchip_frame_job *j, *next;
	unsigned long flags;
	unsigned int dropped = 0;

	misc_deregister(&c->misc);
	if (c->registered) {
		media_unbind_dst(c->id);
		media_dst_unregister(c->id);
	}
	spin_lock_irqsave(&c->lock, flags);
	c->stopping = 1;
	spin_unlock_irqrestore(&c->lock, flags);
	writel(0, c->regs + EXCHIP_IRQ_EN);
	writel(EXCHIP_CTRL_RESET, c->regs + EXCHIP_CTRL);
	del_timer_sync(&c->watchdog);
	cancel_work_sync(&c->start_work);

	spin_lock_irqsave(&c->lock, flags);
	if (c->running) {
		list_add_tail(&c->running->node, &c->done);
		c->running = NULL;
	}
	list_splice_tail_init(&c->pending, &c->done);
	list_for_each_entry_safe(j, next, &c->done, node)
	{
		list_del(&j->node);
		kfree(j);
		dropped++;
	}
	spin_unlock_irqrestore(&c->lock, flags);
	if (dropped)
		dev_info(&pdev->dev, "%u frame%s dropped\n", dropped,
			 dropped == 1 ? "" : "s");
	dma_free_coherent(&pdev->dev, EXCHIP_FB_SIZE, c->fb, c->fb_bus);
	the_chip = NULL;
	return 0;
}

static struct platform_driver exchip_driver = {
	.probe = exchip_probe,
	.remove = exchip_remove,
	.driver = {
		.name = EXCHIP_NAME,
		.owner = THIS_MODULE,
	},
};

static int __init exchip_init(void)
{
	if (channel < 0 || channel >= MEDIA_ENC_CHAN_NUM) {
		printk(KERN_ERR EXCHIP_NAME
		       ": channel=%d: an encoder channel is 0 to %d\n",
		       channel, MEDIA_ENC_CHAN_NUM - 1);
		return -EINVAL;
	}
	return platform_driver_register(&exchip_driver);
}

static void __exit exchip_exit(void)
{
	platform_driver_unregister(&exchip_driver);
}

module_init(exchip_init);
module_exit(exchip_exit);

MODULE_LICENSE("GPL");
MODULE_AUTHOR("media_process developers");
MODULE_DESCRIPTION("A frame encoder block beside media_process");
