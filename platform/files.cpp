/* The calling process's open files: host_open and the calls on a
 * descriptor, each reaching the file's operation as the system call
 * would. */
#include <cstring>

#include "media_host.h"
#include "platform/errno.h"
#include "platform/machine.h"

namespace kx
{

struct open_file {
	struct inode inode = {};
	struct file file = {};
	bool opened = false;

	~open_file()
	{
		/* The last reference is the last close: release then. */
		const struct file_operations *fops = file.f_op;
		if (!opened)
			return;
		if (fops->release)
			fops->release(&inode, &file);
		module_put(fops->owner);
	}
};

/* The descriptor table is always walked under the files lock; the open
 * file itself lives on while any call on it runs. */
static std::shared_ptr<open_file> lookup(int fd)
{
	struct files_state &fs = machine().files;
	std::lock_guard<std::mutex> hold(fs.lock);
	auto it = fs.fds.find(fd);
	return it == fs.fds.end() ? nullptr : it->second;
}

/* What sits at a path: the file operations and, for proc, the entry.
 * Called with the files lock held. */
static const struct file_operations *resolve(const char *path,
					     struct proc_dir_entry **pde)
{
	static const char dev[] = "/dev/";
	static const char proc[] = "/proc/";
	struct files_state &fs = machine().files;

	*pde = nullptr;
	if (strncmp(path, dev, sizeof(dev) - 1) == 0) {
		const char *name = path + sizeof(dev) - 1;
		for (struct miscdevice *m : fs.misc)
			if (strcmp(m->name, name) == 0)
				return m->fops;
		return nullptr;
	}
	if (strncmp(path, proc, sizeof(proc) - 1) == 0) {
		const char *name = path + sizeof(proc) - 1;
		for (auto &e : fs.proc) {
			if (strcmp(e->name, name) == 0 && e->proc_fops) {
				*pde = e.get();
				return e->proc_fops;
			}
		}
	}
	return nullptr;
}

void reset_files()
{
	std::map<int, std::shared_ptr<open_file>> closing;
	{
		struct files_state &fs = machine().files;
		std::lock_guard<std::mutex> hold(fs.lock);
		closing.swap(fs.fds);
	}
	closing.clear(); /* releases run outside the lock */
	struct files_state &fs = machine().files;
	std::lock_guard<std::mutex> hold(fs.lock);
	if (!machine().module.loaded) {
		fs.misc.clear();
		fs.proc.clear();
		fs.proc_names.clear();
		fs.next_minor = 0;
	}
}

} /* namespace kx */

extern "C" int host_open(const char *path)
{
	if (!path)
		return -KX_EFAULT;
	struct kx::files_state &fs = kx::machine().files;
	auto of = std::make_shared<kx::open_file>();
	const struct file_operations *fops;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		struct proc_dir_entry *pde;
		fops = kx::resolve(path, &pde);
		if (!fops)
			return -KX_ENOENT;
		of->inode.i_pde = pde;
		of->inode.i_private = pde ? pde->data : nullptr;
		of->file.f_op = fops;
		of->file.f_inode = &of->inode;
		kx::module_get(fops->owner);
	}
	if (fops->open) {
		int err = fops->open(&of->inode, &of->file);
		if (err) {
			kx::module_put(fops->owner);
			return err;
		}
	}
	of->opened = true;
	std::lock_guard<std::mutex> hold(fs.lock);
	int fd = 3;
	while (fs.fds.count(fd))
		fd++;
	fs.fds[fd] = std::move(of);
	return fd;
}

extern "C" int host_close(int fd)
{
	std::shared_ptr<kx::open_file> of;
	{
		struct kx::files_state &fs = kx::machine().files;
		std::lock_guard<std::mutex> hold(fs.lock);
		auto it = fs.fds.find(fd);
		if (it == fs.fds.end())
			return -KX_EBADF;
		of = std::move(it->second);
		fs.fds.erase(it);
	}
	return 0; /* of goes: the release runs with the last reference */
}

extern "C" long host_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	std::shared_ptr<kx::open_file> of = kx::lookup(fd);
	if (!of)
		return -KX_EBADF;
	if (!of->file.f_op->unlocked_ioctl)
		return -KX_EINVAL;
	return of->file.f_op->unlocked_ioctl(&of->file, cmd, arg);
}

extern "C" long host_read(int fd, void *buf, unsigned long count)
{
	std::shared_ptr<kx::open_file> of = kx::lookup(fd);
	if (!of)
		return -KX_EBADF;
	if (!of->file.f_op->read)
		return -KX_EINVAL;
	return of->file.f_op->read(&of->file, (char *)buf, count,
				   &of->file.f_pos);
}

extern "C" long host_write(int fd, const void *buf, unsigned long count)
{
	std::shared_ptr<kx::open_file> of = kx::lookup(fd);
	if (!of)
		return -KX_EBADF;
	if (!of->file.f_op->write)
		return -KX_EINVAL;
	return of->file.f_op->write(&of->file, (const char *)buf, count,
				    &of->file.f_pos);
}
