/*
 * The status calls on the module's files: the control device is a
 * character device, the status file a regular file of size 0, as proc
 * files are.  Each exists while the module provides it.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "media_host.h"
#include "media_process.h"
#include "real_libc.h"
#include "redirect.h"
#include "session_hooks.h"

namespace preload
{

namespace
{

/* The misc devices' major number. */
const unsigned misc_major = 10;

/* Whether the module provides the file now.  Opening the status file
 * changes nothing; opening the control device would clear the module's
 * tables, but the device is there exactly while the module is loaded. */
bool present(enum file_kind kind)
{
	if (!host_module_loaded())
		return false;
	if (kind == CONTROL_DEVICE)
		return true;
	int fd = host_open(MEDIA_PROC_PATH);
	if (fd == -ENOENT)
		return false;
	if (fd >= 0)
		host_close(fd);
	return true;
}

/* Both forms of the record have the same fields. */
template <typename Stat> void fill(enum file_kind kind, Stat *st)
{
	memset(st, 0, sizeof(*st));
	if (kind == CONTROL_DEVICE) {
		st->st_dev = makedev(0, 5);
		st->st_ino = 1;
		st->st_mode = S_IFCHR | 0600;
		st->st_rdev = makedev(misc_major, 0);
	} else {
		st->st_dev = makedev(0, 4);
		st->st_ino = 2;
		st->st_mode = S_IFREG | 0644;
	}
	st->st_nlink = 1;
	/* The program owns the nodes: it may do what their modes allow. */
	st->st_uid = getuid();
	st->st_gid = getgid();
	st->st_size = 0;
	st->st_blksize = 4096;
	st->st_blocks = 0;
	st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec =
		module_load_time();
}

void fill_statx(enum file_kind kind, struct statx *sx)
{
	struct stat st;
	fill(kind, &st);
	memset(sx, 0, sizeof(*sx));
	sx->stx_mask = STATX_BASIC_STATS;
	sx->stx_blksize = (uint32_t)st.st_blksize;
	sx->stx_nlink = (uint32_t)st.st_nlink;
	sx->stx_uid = st.st_uid;
	sx->stx_gid = st.st_gid;
	sx->stx_mode = (uint16_t)st.st_mode;
	sx->stx_ino = st.st_ino;
	sx->stx_atime.tv_sec = sx->stx_mtime.tv_sec = sx->stx_ctime.tv_sec =
		st.st_mtim.tv_sec;
	sx->stx_rdev_major = major(st.st_rdev);
	sx->stx_rdev_minor = minor(st.st_rdev);
	sx->stx_dev_major = major(st.st_dev);
	sx->stx_dev_minor = minor(st.st_dev);
}

/* A status call on a path: 1 and the record filled, 0 for a path that is
 * not the module's, -1 and errno for a module file that is not there. */
template <typename Stat> int path_stat(const char *path, Stat *st)
{
	enum file_kind kind;
	if (__builtin_expect(!module_path(path, &kind), 1))
		return 0;
	int saved = errno;
	if (!present(kind)) {
		errno = ENOENT;
		return -1;
	}
	fill(kind, st);
	errno = saved;
	return 1;
}

/* The same on a descriptor: 0 when it holds no module file. */
template <typename Stat> int fd_stat(int fd, Stat *st)
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return 0;
	module_file *f = hold(fd);
	if (!f)
		return 0;
	enum file_kind kind = f->kind;
	drop(f);
	int saved = errno;
	fill(kind, st);
	errno = saved;
	return 1;
}

/* fstatat and its kin: a path, or with AT_EMPTY_PATH and "" the
 * descriptor itself. */
template <typename Stat>
int at_stat(int dirfd, const char *path, Stat *st, int flags)
{
	if (path && !path[0] && (flags & AT_EMPTY_PATH))
		return fd_stat(dirfd, st);
	return path_stat(path, st);
}

int path_access(const char *path, int mode)
{
	enum file_kind kind;
	if (__builtin_expect(!module_path(path, &kind), 1))
		return 0;
	int saved = errno;
	if (!present(kind)) {
		errno = ENOENT;
		return -1;
	}
	/* Read and write, never execute. */
	if (mode & X_OK) {
		errno = EACCES;
		return -1;
	}
	errno = saved;
	return 1;
}

} /* namespace */

} /* namespace preload */

using namespace preload;

/* The C library's older entries, which programs built against it before
 * stat became a function of its own still call. */
extern "C" {
int __xstat(int, const char *, struct stat *);
int __xstat64(int, const char *, struct stat64 *);
int __lxstat(int, const char *, struct stat *);
int __lxstat64(int, const char *, struct stat64 *);
int __fxstat(int, int, struct stat *);
int __fxstat64(int, int, struct stat64 *);
int __fxstatat(int, int, const char *, struct stat *, int);
int __fxstatat64(int, int, const char *, struct stat64 *, int);
}

#define PUBLIC __attribute__((visibility("default")))
/* The module's answer when r says so, the C library's otherwise. */
#define OR_REAL(r, real_call)                     \
	do {                                      \
		int r_ = (r);                     \
		if (__builtin_expect(r_ == 0, 1)) \
			return real_call;         \
		return r_ < 0 ? -1 : 0;           \
	} while (0)

extern "C" {

PUBLIC int stat(const char *path, struct stat *st) noexcept
{
	OR_REAL(path_stat(path, st), REAL(stat)(path, st));
}

PUBLIC int stat64(const char *path, struct stat64 *st) noexcept
{
	OR_REAL(path_stat(path, st), REAL(stat64)(path, st));
}

/* Neither file is a symbolic link. */
PUBLIC int lstat(const char *path, struct stat *st) noexcept
{
	OR_REAL(path_stat(path, st), REAL(lstat)(path, st));
}

PUBLIC int lstat64(const char *path, struct stat64 *st) noexcept
{
	OR_REAL(path_stat(path, st), REAL(lstat64)(path, st));
}

PUBLIC int fstat(int fd, struct stat *st) noexcept
{
	OR_REAL(fd_stat(fd, st), REAL(fstat)(fd, st));
}

PUBLIC int fstat64(int fd, struct stat64 *st) noexcept
{
	OR_REAL(fd_stat(fd, st), REAL(fstat64)(fd, st));
}

PUBLIC int fstatat(int dirfd, const char *path, struct stat *st,
		   int flags) noexcept
{
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fstatat)(dirfd, path, st, flags));
}

PUBLIC int fstatat64(int dirfd, const char *path, struct stat64 *st,
		     int flags) noexcept
{
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fstatat64)(dirfd, path, st, flags));
}

PUBLIC int __xstat(int ver, const char *path, struct stat *st)
{
	OR_REAL(path_stat(path, st), REAL(xstat)(ver, path, st));
}

PUBLIC int __xstat64(int ver, const char *path, struct stat64 *st)
{
	OR_REAL(path_stat(path, st), REAL(xstat64)(ver, path, st));
}

PUBLIC int __lxstat(int ver, const char *path, struct stat *st)
{
	OR_REAL(path_stat(path, st), REAL(lxstat)(ver, path, st));
}

PUBLIC int __lxstat64(int ver, const char *path, struct stat64 *st)
{
	OR_REAL(path_stat(path, st), REAL(lxstat64)(ver, path, st));
}

PUBLIC int __fxstat(int ver, int fd, struct stat *st)
{
	OR_REAL(fd_stat(fd, st), REAL(fxstat)(ver, fd, st));
}

PUBLIC int __fxstat64(int ver, int fd, struct stat64 *st)
{
	OR_REAL(fd_stat(fd, st), REAL(fxstat64)(ver, fd, st));
}

PUBLIC int __fxstatat(int ver, int dirfd, const char *path, struct stat *st,
		      int flags)
{
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fxstatat)(ver, dirfd, path, st, flags));
}

PUBLIC int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st,
			int flags)
{
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fxstatat64)(ver, dirfd, path, st, flags));
}

PUBLIC int statx(int dirfd, const char *path, int flags, unsigned mask,
		 struct statx *sx) noexcept
{
	struct stat st;
	int r = at_stat(dirfd, path, &st, flags);
	if (__builtin_expect(r == 0, 1))
		return REAL(statx)(dirfd, path, flags, mask, sx);
	if (r < 0)
		return -1;
	int saved = errno;
	enum file_kind kind =
		S_ISCHR(st.st_mode) ? CONTROL_DEVICE : STATUS_FILE;
	fill_statx(kind, sx);
	errno = saved;
	return 0;
}

PUBLIC int access(const char *path, int mode) noexcept
{
	OR_REAL(path_access(path, mode), REAL(access)(path, mode));
}

PUBLIC int faccessat(int dirfd, const char *path, int mode, int flags) noexcept
{
	OR_REAL(path_access(path, mode),
		REAL(faccessat)(dirfd, path, mode, flags));
}

} /* extern "C" */
