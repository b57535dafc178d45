/* /dev/scratch: a misc device of a loaded module with operations of its
 * own.  A write keeps up to 64 bytes, a read gives them back from the
 * file's position, and ioctl SCRATCH_IOC_LENGTH (0x5301) copies the
 * length kept to the caller's word; SCRATCH_IOC_COUNT (0xc0185303) adds
 * one to each of the six words of the caller's record.  poll says the
 * file is readable while it keeps bytes and writable until it is full;
 * mmap maps the one page of its (imaginary) buffer by frame number. */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/ioctl.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/uaccess.h>

#define SCRATCH_SIZE 64
#define SCRATCH_IOC_LENGTH 0x5301
#define SCRATCH_IOC_COUNT _IOWR('S', 3, u32[6])

/* Guards scratch_data and scratch_len, which all open files of the device share. */
static struct mutex scratch_lock;
static char scratch_data[SCRATCH_SIZE];
static size_t scratch_len;

static ssize_t scratch_read(struct file *file, char __user *buf, size_t count,
			    loff_t *pos)
{
	ssize_t ret = 0;

	(void)file;
	mutex_lock(&scratch_lock);
	if (*pos < (loff_t)scratch_len) {
		/* With 10 bytes kept and the position at 4, a read of 64 gets 6. At or past the end the
		   result stays 0, the end of the file. */
		size_t n = scratch_len - (size_t)*pos;
		if (n > count)
			n = count;
		if (copy_to_user(buf, scratch_data + *pos, n)) {
			ret = -EFAULT;
		} else {
			*pos += n;
			ret = (ssize_t)n;
		}
	}
	mutex_unlock(&scratch_lock);
	return ret;
}

static ssize_t scratch_write(struct file *file, const char __user *buf,
			     size_t count, loff_t *pos)
{
	ssize_t ret;

	(void)file;
	(void)pos;
	/* A write that is too long is refused whole, before anything kept is changed; exactly 64 bytes
	   still fit. */
	if (count > SCRATCH_SIZE)
		return -ENOSPC;
	mutex_lock(&scratch_lock);
	if (copy_from_user(scratch_data, buf, count)) {
		ret = -EFAULT;
	} else {
		/* Each write replaces the content from the start, whatever the file position; a write of 0
		   bytes empties the device. */
		scratch_len = count;
		ret = (ssize_t)count;
	}
	mutex_unlock(&scratch_lock);
	return ret;
}

static long scratch_ioctl(struct file *file, unsigned int cmd,
			  unsigned long arg)
{
	u32 len, words[6];
	unsigned i;

	(void)file;
	if (cmd == SCRATCH_IOC_COUNT) {
		if (copy_from_user(words, (const void __user *)arg,
				   sizeof(words)))
			return -EFAULT;
		for (i = 0; i < ARRAY_SIZE(words); i++)
			words[i]++;
		return copy_to_user((void __user *)arg, words, sizeof(words))
			       ? -EFAULT
			       : 0;
	}
	if (cmd != SCRATCH_IOC_LENGTH)
		return -ENOTTY;
	mutex_lock(&scratch_lock);
	len = (u32)scratch_len;
	mutex_unlock(&scratch_lock);
	if (copy_to_user((void __user *)arg, &len, sizeof(len)))
		return -EFAULT;
	return 0;
}

static unsigned int scratch_poll(struct file *file, poll_table *wait)
{
	unsigned int mask = 0;

	(void)file;
	(void)wait;
	mutex_lock(&scratch_lock);
	if (scratch_len > 0)
		mask |= POLLIN | POLLRDNORM;
	if (scratch_len < sizeof(scratch_data))
		mask |= POLLOUT | POLLWRNORM;
	mutex_unlock(&scratch_lock);
	return mask;
}

/* The buffer's page frame. */
#define SCRATCH_PFN 0x9f000ul

static int scratch_mmap(struct file *file, struct vm_area_struct *vma)
{
	(void)file;
	if (vma->vm_pgoff != 0 || vma->vm_end - vma->vm_start > PAGE_SIZE)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, SCRATCH_PFN, PAGE_SIZE,
			       vma->vm_page_prot);
}

static const struct file_operations scratch_fops = {
	.owner = THIS_MODULE,
	.read = scratch_read,
	.write = scratch_write,
	.unlocked_ioctl = scratch_ioctl,
	.poll = scratch_poll,
	.mmap = scratch_mmap,
};

static struct miscdevice scratch_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "scratch",
	.fops = &scratch_fops,
};

static int __init scratch_init(void)
{
	/* The lock must be ready before the device is registered, since a read or write can come as
	   soon as it is. */
	mutex_init(&scratch_lock);
	return misc_register(&scratch_dev);
}

static void __exit scratch_exit(void)
{
	misc_deregister(&scratch_dev);
}

module_init(scratch_init);
module_exit(scratch_exit);

MODULE_LICENSE("GPL");
MODULE_AUTHOR("media_process developers");
MODULE_DESCRIPTION("A device that keeps what is written to it");
