/* A driver with poll and mmap: data is ready once written, and the
 * device's buffer of two pages is mapped by frame number. */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/uaccess.h>

/* The frame of the device's buffer, as its bus address shifted. */
#define BUFFER_PFN 0x8f000ul
#define BUFFER_PAGES 2ul

static int ready;
static wait_queue_head_t *readers; /* no queue: poll asks for the mask */

static ssize_t poll_mmap_write(struct file *file, const char __user *buf,
			       size_t count, loff_t *pos)
{
	(void)file;
	(void)buf;
	(void)pos;
	ready = 1;
	return (ssize_t)count;
}

static unsigned int poll_mmap_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, readers, wait);
	return ready ? POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM
		     : POLLOUT | POLLWRNORM;
}

static int poll_mmap_mmap(struct file *file, struct vm_area_struct *vma)
{
	unsigned long size = vma->vm_end - vma->vm_start;
	(void)file;
	if (vma->vm_pgoff + size / PAGE_SIZE > BUFFER_PAGES)
		return -EINVAL;
	vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
	return remap_pfn_range(vma, vma->vm_start, BUFFER_PFN + vma->vm_pgoff,
			       size, vma->vm_page_prot);
}

static const struct file_operations poll_mmap_fops = {
	.owner = THIS_MODULE,
	.write = poll_mmap_write,
	.poll = poll_mmap_poll,
	.mmap = poll_mmap_mmap,
};

static struct miscdevice poll_mmap_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "poll_mmap",
	.fops = &poll_mmap_fops,
};

static int __init poll_mmap_init(void)
{
	ready = 0;
	return misc_register(&poll_mmap_dev);
}

static void __exit poll_mmap_exit(void)
{
	misc_deregister(&poll_mmap_dev);
}

module_init(poll_mmap_init);
module_exit(poll_mmap_exit);
MODULE_LICENSE("GPL");
