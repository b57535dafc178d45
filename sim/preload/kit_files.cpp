/*
 * The kit's files for the machine.  The kit opens without flags and has
 * no seek: until it has, a proc file's seek is a fresh open read up to
 * the place (a sequence file's text is made again from its start, as the
 * kernel's seq_lseek does), and the numbers the machine holds stay put
 * while the kit's behind them change.
 */
#include "kit_files.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "linux/miscdevice.h"
#include "linux/proc_fs.h"
#include "media_host.h"
#include "platform/machine.h"
#include "platform/thread_safety.h"

namespace kit
{

namespace
{

struct kit_file {
	int host_fd = -1;
	std::string path;
	bool proc = false;
	int64_t pos = 0;
};

kx::host_mutex files_lock;
std::vector<kit_file> files GUARDED_BY(files_lock);

/* A copy of the entry, or false for a number not open. */
bool entry(int fd, kit_file *out)
{
	kx::host_lock hold(files_lock);
	if (fd < 0 || (size_t)fd >= files.size() || files[fd].host_fd < 0)
		return false;
	*out = files[fd];
	return true;
}

/* A fresh open of path, read up to to. */
int open_at(const std::string &path, int64_t to)
{
	int fresh = host_open(path.c_str());
	if (fresh < 0)
		return fresh;
	char skip[512];
	for (int64_t at = 0; at < to;) {
		unsigned long want = (unsigned long)std::min<int64_t>(
			to - at, (int64_t)sizeof(skip));
		long n = host_read(fresh, skip, want);
		if (n < 0) {
			host_close(fresh);
			return (int)n;
		}
		if (n == 0)
			break;
		at += n;
	}
	return fresh;
}

} /* namespace */

std::vector<node_table::node_record> nodes()
{
	std::vector<node_table::node_record> out;
	struct kx::files_state &fs = kx::machine().files;
	std::lock_guard<std::mutex> hold(fs.lock);
	for (struct miscdevice *m : fs.misc)
		out.push_back({ std::string("/dev/") + m->name, S_IFCHR | 0600,
				10, (uint32_t)m->minor, 0 });
	for (auto &e : fs.proc)
		if (e->proc_fops)
			out.push_back({ std::string("/proc/") + e->name,
					e->mode ? e->mode : (S_IFREG | 0444), 0,
					0, 0 });
	return out;
}

int open(const char *path, int flags)
{
	(void)flags;
	int host_fd = host_open(path);
	if (host_fd < 0)
		return host_fd;
	kx::host_lock hold(files_lock);
	size_t fd = 0;
	while (fd < files.size() && files[fd].host_fd >= 0)
		fd++;
	if (fd == files.size())
		files.emplace_back();
	files[fd].host_fd = host_fd;
	files[fd].path = path;
	files[fd].proc = strncmp(path, "/proc/", 6) == 0;
	files[fd].pos = 0;
	return (int)fd;
}

int close(int fd)
{
	int host_fd;
	{
		kx::host_lock hold(files_lock);
		if (fd < 0 || (size_t)fd >= files.size() ||
		    files[fd].host_fd < 0)
			return -EBADF;
		host_fd = files[fd].host_fd;
		files[fd].host_fd = -1;
	}
	return host_close(host_fd);
}

long read(int fd, void *buf, unsigned long count)
{
	kit_file f;
	if (!entry(fd, &f))
		return -EBADF;
	long n = host_read(f.host_fd, buf, count);
	if (n > 0) {
		kx::host_lock hold(files_lock);
		files[fd].pos += n;
	}
	return n;
}

long write(int fd, const void *buf, unsigned long count)
{
	kit_file f;
	if (!entry(fd, &f))
		return -EBADF;
	return host_write(f.host_fd, buf, count);
}

long ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	kit_file f;
	if (!entry(fd, &f))
		return -EBADF;
	return host_ioctl(f.host_fd, cmd, arg);
}

int64_t lseek(int fd, int64_t offset, int whence)
{
	kit_file f;
	if (!entry(fd, &f))
		return -EBADF;
	int64_t to;
	switch (whence) {
	case SEEK_SET:
		to = offset;
		break;
	case SEEK_CUR:
		to = f.pos + offset;
		break;
	default:
		return -EINVAL;
	}
	if (to < 0)
		return -EINVAL;
	if (!f.proc || to == f.pos) {
		kx::host_lock hold(files_lock);
		files[fd].pos = to;
		return to;
	}
	int fresh = open_at(f.path, to);
	if (fresh < 0)
		return fresh;
	int old;
	{
		kx::host_lock hold(files_lock);
		old = files[fd].host_fd;
		files[fd].host_fd = fresh;
		files[fd].pos = to;
	}
	host_close(old);
	return to;
}

long pread(int fd, void *buf, unsigned long count, int64_t offset)
{
	kit_file f;
	if (!entry(fd, &f))
		return -EBADF;
	if (offset < 0)
		return -EINVAL;
	if (f.proc)
		return -ESPIPE; /* a sequence file has no positioned read */
	return host_read(f.host_fd, buf, count);
}

long pwrite(int fd, const void *buf, unsigned long count, int64_t offset)
{
	kit_file f;
	if (!entry(fd, &f))
		return -EBADF;
	if (offset < 0)
		return -EINVAL;
	if (f.proc)
		return -ESPIPE;
	return host_write(f.host_fd, buf, count);
}

} /* namespace kit */
