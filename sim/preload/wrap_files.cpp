/*
 * open, close, read, write, ioctl, lseek, dup and fcntl: on the module's
 * files through the host kit, on everything else straight to the C
 * library.
 *
 * Results follow the system calls: -1 with errno from the module's
 * negative result, and errno untouched on success.  A call on one of the
 * program's own descriptors pays one load from the descriptor map before
 * the C library's function.
 */
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "media_host.h"
#include "media_process.h"
#include "node_status.h"
#include "real_libc.h"
#include "redirect.h"
#include "session_hooks.h"
#include "wrap_files.h"

namespace preload
{

namespace
{

/* Of an open's flags, those the program's descriptor keeps: what F_GETFL
 * and F_GETFD report. */
const int kept_flags = O_ACCMODE | O_CLOEXEC | O_NONBLOCK | O_APPEND |
		       O_NOCTTY | O_DSYNC | O_SYNC;

/* The status file's position moves by seq-file reads only; a seek
 * elsewhere starts a fresh file at the place.  File lock held. */
int status_seek_locked(module_file *f, int64_t to)
{
	int fresh = status_file_at(to);
	if (fresh < 0)
		return fresh;
	host_close(f->host_fd);
	f->host_fd = fresh;
	f->pos = to;
	return 0;
}

} /* namespace */

int status_file_at(int64_t to)
{
	int fresh = host_open(MEDIA_PROC_PATH);
	if (fresh < 0)
		return fresh;
	char skip[512];
	int64_t at = 0;
	while (at < to) {
		long want = to - at < (int64_t)sizeof(skip)
				    ? (long)(to - at)
				    : (long)sizeof(skip);
		long n = host_read(fresh, skip, (unsigned long)want);
		if (n < 0) {
			host_close(fresh);
			return (int)n;
		}
		if (n == 0)
			break; /* past the end: reads find the end */
		at += n;
	}
	return fresh;
}

int open_module(const char *path, enum file_kind kind, int flags)
{
	int saved = errno;
	/* Before the file's open, as the kernel's path lookup: a file that
	 * is there cannot be made anew, nor is it a folder. */
	if (((flags & O_CREAT) && (flags & O_EXCL)) || (flags & O_DIRECTORY)) {
		if (!present(kind))
			return fail(-ENOENT);
		return fail(flags & O_DIRECTORY ? -ENOTDIR : -EEXIST);
	}
	int host_fd = host_open(path);
	if (host_fd < 0)
		return fail(host_fd);
	int fd = REAL(open)("/dev/null", flags & kept_flags);
	if (fd < 0) {
		int err = errno;
		host_close(host_fd);
		errno = err;
		return -1;
	}
	module_file *f = new module_file();
	f->kind = kind;
	f->host_fd = host_fd;
	module_file *stale;
	{
		auto hold_map = lock_map();
		stale = assign_locked(fd, f);
	}
	drop(f); /* the descriptor holds it now */
	drop(stale);
	if (kind == CONTROL_DEVICE)
		after_device_open();
	errno = saved;
	return fd;
}

ssize_t module_read(int fd, void *buf, size_t count)
{
	module_file *f = hold(fd);
	if (!f)
		return REAL(read)(fd, buf, count);
	int saved = errno;
	long n;
	if (f->kind == STATUS_FILE) {
		std::lock_guard<std::mutex> hold_file(f->lock);
		n = host_read(f->host_fd, buf, count);
		if (n > 0)
			f->pos += n;
	} else {
		n = host_read(f->host_fd, buf, count);
	}
	drop(f);
	if (n < 0)
		return fail(n);
	errno = saved;
	return n;
}

ssize_t module_write(int fd, const void *buf, size_t count)
{
	module_file *f = hold(fd);
	if (!f)
		return REAL(write)(fd, buf, count);
	int saved = errno;
	long n = host_write(f->host_fd, buf, count);
	drop(f);
	if (n < 0)
		return fail(n);
	errno = saved;
	return n;
}

int64_t module_lseek(int fd, int64_t offset, int whence)
{
	module_file *f = hold(fd);
	if (!f)
		return REAL(lseek64)(fd, offset, whence);
	int saved = errno;
	int64_t to = -1;
	int err = 0;
	{
		std::lock_guard<std::mutex> hold_file(f->lock);
		/* Neither file has a seek of its own: the kernel's default
		 * seek, on a size of 0. */
		switch (whence) {
		case SEEK_SET:
		case SEEK_END:
			to = offset;
			break;
		case SEEK_CUR:
			to = f->pos + offset;
			break;
		}
		if (to < 0)
			err = -EINVAL;
		else if (f->kind == STATUS_FILE && to != f->pos)
			err = status_seek_locked(f, to);
		else
			f->pos = to;
	}
	drop(f);
	if (err)
		return fail(err);
	errno = saved;
	return to;
}

int module_ioctl(int fd, unsigned long request, unsigned long arg)
{
	module_file *f = hold(fd);
	if (!f)
		return REAL(ioctl)(fd, request, arg);
	int saved = errno;
	unsigned int cmd = (unsigned int)request; /* the kernel's width */
	long ret;
	switch (cmd) {
	case FIOCLEX:
	case FIONCLEX:
	case FIONBIO:
	case FIOASYNC:
		/* The kernel's own, on the descriptor, before any driver. */
		drop(f);
		return REAL(ioctl)(fd, request, arg);
	}
	ret = host_ioctl(f->host_fd, cmd, arg);
	drop(f);
	if (ret < 0)
		return fail(ret);
	errno = saved;
	return (int)ret;
}

int module_close(int fd)
{
	module_file *f;
	int ret;
	{
		auto hold_map = lock_map();
		f = assign_locked(fd, nullptr);
		ret = REAL(close)(fd);
	}
	drop(f);
	return ret;
}

/* newfd as the C library made it from oldfd (dup, dup2, dup3, F_DUPFD)
 * holds what oldfd holds.  Map locked. */
static void share_locked(int oldfd, int newfd, module_file **replaced)
{
	*replaced = assign_locked(newfd, find_locked(oldfd));
}

int module_dup(int oldfd)
{
	module_file *replaced = nullptr;
	int fd;
	{
		auto hold_map = lock_map();
		fd = REAL(dup)(oldfd);
		if (fd >= 0)
			share_locked(oldfd, fd, &replaced);
	}
	drop(replaced);
	return fd;
}

int module_dup3(int oldfd, int newfd, int flags, bool is_dup2)
{
	module_file *replaced = nullptr;
	int fd;
	{
		auto hold_map = lock_map();
		fd = is_dup2 ? REAL(dup2)(oldfd, newfd)
			     : REAL(dup3)(oldfd, newfd, flags);
		if (fd >= 0 && oldfd != newfd)
			share_locked(oldfd, fd, &replaced);
	}
	drop(replaced);
	return fd;
}

int module_fcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg)
{
	if (cmd != F_DUPFD && cmd != F_DUPFD_CLOEXEC)
		return real(fd, cmd, arg);
	module_file *replaced = nullptr;
	int newfd;
	{
		auto hold_map = lock_map();
		newfd = real(fd, cmd, arg);
		if (newfd >= 0)
			share_locked(fd, newfd, &replaced);
	}
	drop(replaced);
	return newfd;
}

} /* namespace preload */

using namespace preload;

/* ---- Opens ---------------------------------------------------------------
 * The mode of O_CREAT and O_TMPFILE is read only when the open needs it,
 * as the C library does. */

static bool needs_mode(int flags)
{
	return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

#define TAKE_MODE(flags, last)                  \
	mode_t mode = 0;                        \
	if (needs_mode(flags)) {                \
		va_list ap;                     \
		va_start(ap, last);             \
		mode = (mode_t)va_arg(ap, int); \
		va_end(ap);                     \
	}

/* An open of a path: the module's files by their absolute paths, relative
 * to any directory (an absolute path ignores it). */
#define OPEN_AT(dirfd, path, flags, real_call)              \
	do {                                                \
		enum file_kind kind;                        \
		const char *p = module_path(path, &kind);   \
		(void)(dirfd);                              \
		if (__builtin_expect(p != nullptr, 0))      \
			return open_module(p, kind, flags); \
		return real_call;                           \
	} while (0)

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags,
						...)
{
	TAKE_MODE(flags, flags);
	OPEN_AT(AT_FDCWD, path, flags, REAL(open)(path, flags, mode));
}

__attribute__((visibility("default"))) int open64(const char *path, int flags,
						  ...)
{
	TAKE_MODE(flags, flags);
	OPEN_AT(AT_FDCWD, path, flags, REAL(open64)(path, flags, mode));
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path,
						  int flags, ...)
{
	TAKE_MODE(flags, flags);
	OPEN_AT(dirfd, path, flags, REAL(openat)(dirfd, path, flags, mode));
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path,
						    int flags, ...)
{
	TAKE_MODE(flags, flags);
	OPEN_AT(dirfd, path, flags, REAL(openat64)(dirfd, path, flags, mode));
}

/* The fortified opens, which a program built with _FORTIFY_SOURCE calls
 * when the compiler cannot see the flags. */
__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
	OPEN_AT(AT_FDCWD, path, flags, REAL(open_2)(path, flags));
}

__attribute__((visibility("default"))) int __open64_2(const char *path,
						      int flags)
{
	OPEN_AT(AT_FDCWD, path, flags, REAL(open64_2)(path, flags));
}

__attribute__((visibility("default"))) int
__openat_2(int dirfd, const char *path, int flags)
{
	OPEN_AT(dirfd, path, flags, REAL(openat_2)(dirfd, path, flags));
}

__attribute__((visibility("default"))) int
__openat64_2(int dirfd, const char *path, int flags)
{
	OPEN_AT(dirfd, path, flags, REAL(openat64_2)(dirfd, path, flags));
}

/* ---- Calls on a descriptor ---------------------------------------------- */

__attribute__((visibility("default"))) int close(int fd)
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return REAL(close)(fd);
	return module_close(fd);
}

__attribute__((visibility("default"))) int
close_range(unsigned first, unsigned last, int flags) noexcept
{
	int ret = REAL(close_range)(first, last, flags);
	if (ret == 0 && !(flags & CLOSE_RANGE_CLOEXEC))
		forget_range(first, last);
	return ret;
}

__attribute__((visibility("default"))) void closefrom(int lowfd) noexcept
{
	REAL(closefrom)(lowfd);
	if (lowfd >= 0)
		forget_range((unsigned)lowfd, ~0u);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf,
						    size_t count)
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return REAL(read)(fd, buf, count);
	return module_read(fd, buf, count);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buf,
						     size_t count)
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return REAL(write)(fd, buf, count);
	return module_write(fd, buf, count);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request,
						 ...) noexcept
{
	va_list ap;
	va_start(ap, request);
	unsigned long arg = va_arg(ap, unsigned long);
	va_end(ap);
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return REAL(ioctl)(fd, request, arg);
	return module_ioctl(fd, request, arg);
}

__attribute__((visibility("default"))) off_t lseek(int fd, off_t offset,
						   int whence) noexcept
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return REAL(lseek)(fd, offset, whence);
	return (off_t)module_lseek(fd, offset, whence);
}

__attribute__((visibility("default"))) off64_t lseek64(int fd, off64_t offset,
						       int whence) noexcept
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return REAL(lseek64)(fd, offset, whence);
	return module_lseek(fd, offset, whence);
}

__attribute__((visibility("default"))) int dup(int oldfd) noexcept
{
	if (__builtin_expect(!maybe_module_fd(oldfd), 1))
		return REAL(dup)(oldfd);
	return module_dup(oldfd);
}

__attribute__((visibility("default"))) int dup2(int oldfd, int newfd) noexcept
{
	if (__builtin_expect(!maybe_module_fd(oldfd) && !maybe_module_fd(newfd),
			     1))
		return REAL(dup2)(oldfd, newfd);
	return module_dup3(oldfd, newfd, 0, true);
}

__attribute__((visibility("default"))) int dup3(int oldfd, int newfd,
						int flags) noexcept
{
	if (__builtin_expect(!maybe_module_fd(oldfd) && !maybe_module_fd(newfd),
			     1))
		return REAL(dup3)(oldfd, newfd, flags);
	return module_dup3(oldfd, newfd, flags, false);
}

/* F_DUPFD and F_DUPFD_CLOEXEC share the file; every other command acts on
 * the program's descriptor itself, which carries the open's flags. */
#define FCNTL_BODY(real)                               \
	va_list ap;                                    \
	va_start(ap, cmd);                             \
	void *arg = va_arg(ap, void *);                \
	va_end(ap);                                    \
	if (__builtin_expect(!maybe_module_fd(fd), 1)) \
		return REAL(real)(fd, cmd, arg);       \
	return module_fcntl(REAL(real), fd, cmd, arg);

__attribute__((visibility("default"))) int fcntl(int fd, int cmd, ...)
{
	FCNTL_BODY(fcntl)
}

__attribute__((visibility("default"))) int fcntl64(int fd, int cmd, ...)
{
	FCNTL_BODY(fcntl64)
}

} /* extern "C" */
