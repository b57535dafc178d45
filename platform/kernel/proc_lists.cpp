/* The kernel's own proc files, /proc/interrupts and /proc/iomem: the
 * interrupt lines with their counts and handlers, and the memory ranges
 * the devices claim, printed as the kernel prints them.  They are there
 * from boot, and a reset keeps them (proc_fs.cpp). */
#include "platform/kernel/proc_lists.h"

#include <string>

#include "linux/seq_file.h"
#include "platform/kernel/devices.h"
#include "platform/kernel/interrupts.h"

namespace kx
{

namespace
{

int show_text(struct seq_file *m, const std::string &text)
{
	/* Too long for the buffer: seq_read retries with a larger one. */
	seq_write(m, text.data(), text.size());
	return 0;
}

int interrupts_show(struct seq_file *m, void *)
{
	return show_text(m, interrupts_text());
}

int iomem_show(struct seq_file *m, void *)
{
	return show_text(m, iomem_text());
}

int interrupts_open(struct inode *, struct file *file)
{
	return single_open(file, interrupts_show, nullptr);
}

int iomem_open(struct inode *, struct file *file)
{
	return single_open(file, iomem_show, nullptr);
}

const struct file_operations interrupts_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = nullptr,
	.unlocked_ioctl = nullptr,
	.open = interrupts_open,
	.release = single_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

const struct file_operations iomem_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = nullptr,
	.unlocked_ioctl = nullptr,
	.open = iomem_open,
	.release = single_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

const kernel_proc_file files[] = {
	{ "interrupts", &interrupts_fops },
	{ "iomem", &iomem_fops },
};

} /* namespace */

const kernel_proc_file *kernel_proc_files(unsigned *count)
{
	*count = sizeof(files) / sizeof(files[0]);
	return files;
}

} /* namespace kx */
