/*
 * The calling process's open files: host_open and the calls on a
 * descriptor, each reaching the file's operation as the system call
 * would.
 *
 * An open file is reference counted under the table's lock: the table
 * holds one reference, and every call on the descriptor holds another
 * while it runs.  A close takes the file out of the table at once, so
 * later calls on the number fail with -9, and whoever drops the last
 * reference runs the release, as the last close of a file does.
 */
#include <sys/resource.h>

#include <cstdint>
#include <cstring>

#include "linux/errno.h"
#include "media_host.h"
#include "platform/machine.h"

namespace kx
{

struct open_file {
	struct inode inode = {};
	struct file file = {};
	int refs = 1; /* the table's and the calls'; files lock */
	bool opened = false;
};

namespace
{

/* A table's bitmaps grow by whole words of full, 4096 numbers. */
const unsigned fd_table_step = 64 * 64;

/* Open, release and calls on a descriptor that the thread is inside. */
thread_local int calls_in_progress;

/* How many descriptors the process may have. */
unsigned descriptor_limit()
{
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0 ||
	    rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > fd_table_max)
		return fd_table_max;
	return (unsigned)rl.rlim_cur;
}

/* Files lock held. */
void grow(struct files_state &fs)
{
	size_t numbers = fs.fds.size() + fd_table_step;
	fs.fds.resize(numbers, nullptr);
	fs.taken.resize(numbers / 64, 0);
	fs.full.resize(numbers / 64 / 64, 0);
}

/* Takes the lowest free number; -1 when the process has as many as it
 * may.  Files lock held. */
int take_number(struct files_state &fs)
{
	const unsigned limit = descriptor_limit();
	for (;;) {
		for (size_t w = 0; w < fs.full.size(); w++) {
			if (fs.full[w] == ~(uint64_t)0)
				continue;
			size_t word =
				w * 64 + (size_t)__builtin_ctzll(~fs.full[w]);
			unsigned fd = (unsigned)(word * 64 +
						 (size_t)__builtin_ctzll(
							 ~fs.taken[word]));
			if (fd >= limit)
				return -1;
			fs.taken[word] |= (uint64_t)1 << (fd % 64);
			if (fs.taken[word] == ~(uint64_t)0)
				fs.full[w] |= (uint64_t)1 << (word % 64);
			return (int)fd;
		}
		if (fs.fds.size() >= fd_table_max || fs.fds.size() >= limit)
			return -1;
		grow(fs);
	}
}

/* Files lock held. */
void free_number(struct files_state &fs, int fd)
{
	const size_t word = (size_t)fd / 64;
	fs.taken[word] &= ~((uint64_t)1 << (fd % 64));
	fs.full[word / 64] &= ~((uint64_t)1 << (word % 64));
}

/* The file a descriptor holds, or null.  Files lock held. */
open_file *installed_file(struct files_state &fs, int fd)
{
	return (unsigned)fd < fs.fds.size() ? fs.fds[(unsigned)fd] : nullptr;
}

/* Runs the release and lets the module go.  No lock held: releases run
 * module code. */
void release(struct files_state &fs, open_file *of)
{
	const struct file_operations *fops = of->file.f_op;
	if (of->opened && fops->release) {
		calls_in_progress++;
		fops->release(&of->inode, &of->file);
		calls_in_progress--;
	}
	module_put(fops->owner);
	delete of;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		fs.files--;
	}
	fs.changed.notify_all();
}

/* Drops a reference; the last one releases the file. */
void put_file(struct files_state &fs, open_file *of)
{
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		if (--of->refs > 0)
			return;
	}
	release(fs, of);
}

/* Takes every file out of the table: the files whose last reference that
 * was, for the caller to release.  Files lock held. */
std::vector<open_file *> take_all(struct files_state &fs)
{
	std::vector<open_file *> last;
	for (size_t fd = 0; fd < fs.fds.size(); fd++) {
		open_file *of = fs.fds[fd];
		if (!of)
			continue;
		fs.fds[fd] = nullptr;
		free_number(fs, (int)fd);
		fs.installed--;
		if (--of->refs == 0)
			last.push_back(of);
	}
	return last;
}

/* What sits at a path: the file operations and, for proc, the entry.
 * Called with the files lock held. */
const struct file_operations *resolve(const char *path,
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

/* Runs op on the file that a descriptor holds, as a system call would. */
template <typename Op> long call_on(int fd, Op op)
{
	struct files_state &fs = machine().files;
	open_file *of;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		of = installed_file(fs, fd);
		if (!of)
			return -EBADF;
		of->refs++;
	}
	calls_in_progress++;
	long ret = op(of);
	calls_in_progress--;
	put_file(fs, of);
	return ret;
}

} /* namespace */

files_state::files_state()
{
	grow(*this);
	/* 0, 1 and 2 are the process's own standard streams. */
	taken[0] = 7;
}

/* Files still open when the program ends are released with it. */
files_state::~files_state()
{
	std::vector<open_file *> last;
	{
		std::lock_guard<std::mutex> hold(lock);
		last = take_all(*this);
	}
	for (open_file *of : last)
		release(*this, of);
}

bool in_file_call()
{
	return calls_in_progress > 0;
}

void close_all_files()
{
	struct files_state &fs = machine().files;
	std::unique_lock<std::mutex> hold(fs.lock);
	for (;;) {
		std::vector<open_file *> last = take_all(fs);
		if (!last.empty()) {
			hold.unlock();
			for (open_file *of : last)
				release(fs, of);
			hold.lock();
		}
		/* Files that calls still hold, and opens still running: wait
		 * until each is released or its descriptor installed. */
		fs.changed.wait(hold, [&] { return fs.files == fs.installed; });
		if (fs.files == 0)
			return;
	}
}

void reset_files()
{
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
		return -EFAULT;
	struct kx::files_state &fs = kx::machine().files;
	auto *of = new kx::open_file();
	const struct file_operations *fops;
	int fd;
	{
		/* Not while a module starts or stops: a module gives its
		 * proc entries their operations after making them, and
		 * its references are checked by the stop. */
		kx::host_lock loader(kx::machine().module.lock);
		std::lock_guard<std::mutex> hold(fs.lock);
		struct proc_dir_entry *pde;
		fops = kx::resolve(path, &pde);
		if (!fops) {
			delete of;
			return -ENOENT;
		}
		/* The number first: an open that cannot have one runs no
		 * open operation. */
		fd = kx::take_number(fs);
		if (fd < 0) {
			delete of;
			return -EMFILE;
		}
		if (!kx::module_get(fops->owner)) {
			kx::free_number(fs, fd);
			delete of;
			return -ENODEV;
		}
		fs.files++;
		of->inode.i_pde = pde;
		of->inode.i_private = pde ? pde->data : nullptr;
		of->file.f_op = fops;
		of->file.f_inode = &of->inode;
	}
	if (fops->open) {
		kx::calls_in_progress++;
		int err = fops->open(&of->inode, &of->file);
		kx::calls_in_progress--;
		if (err) {
			{
				std::lock_guard<std::mutex> hold(fs.lock);
				kx::free_number(fs, fd);
			}
			kx::release(fs, of); /* opened is false: no release */
			return err;
		}
	}
	of->opened = true;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		fs.fds[(unsigned)fd] = of;
		fs.installed++;
	}
	fs.changed.notify_all();
	return fd;
}

extern "C" int host_close(int fd)
{
	struct kx::files_state &fs = kx::machine().files;
	kx::open_file *of;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		of = kx::installed_file(fs, fd);
		if (!of)
			return -EBADF;
		fs.fds[(unsigned)fd] = nullptr;
		kx::free_number(fs, fd);
		fs.installed--;
		if (--of->refs > 0)
			return 0; /* the last call on it releases it */
	}
	kx::release(fs, of);
	return 0;
}

extern "C" long host_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	return kx::call_on(fd, [=](kx::open_file *of) -> long {
		const struct file_operations *fops = of->file.f_op;
		/* As the kernel answers: no ioctl operation is -ENOTTY, no
		 * read or write operation -EINVAL. */
		return fops->unlocked_ioctl
			       ? fops->unlocked_ioctl(&of->file, cmd, arg)
			       : -ENOTTY;
	});
}

extern "C" long host_read(int fd, void *buf, unsigned long count)
{
	return kx::call_on(fd, [=](kx::open_file *of) -> long {
		const struct file_operations *fops = of->file.f_op;
		return fops->read ? fops->read(&of->file, (char *)buf, count,
					       &of->file.f_pos)
				  : -EINVAL;
	});
}

extern "C" long host_write(int fd, const void *buf, unsigned long count)
{
	return kx::call_on(fd, [=](kx::open_file *of) -> long {
		const struct file_operations *fops = of->file.f_op;
		return fops->write ? fops->write(&of->file, (const char *)buf,
						 count, &of->file.f_pos)
				   : -EINVAL;
	});
}
