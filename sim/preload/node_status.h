/*
 * What the status calls say of the module's files: the control device is
 * a character device, the status file a regular file of size 0, as proc
 * files are.  Each exists while the module provides it.  Templates over
 * the C library's forms of the status record, which share their fields.
 */
#ifndef SIM_PRELOAD_NODE_STATUS_H
#define SIM_PRELOAD_NODE_STATUS_H

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "program_memory.h"
#include "redirect.h"
#include "session_hooks.h"

namespace preload
{

/* The misc devices' major number. */
inline const unsigned misc_major = 10;

/* Whether the module provides the file now. */
bool present(enum file_kind kind);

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

/* The record filled at the program's address: 1, or -1 and EFAULT. */
template <typename Stat> int give_status(enum file_kind kind, Stat *st)
{
	Stat record;
	fill(kind, &record);
	return copy_to_program(st, &record, sizeof(record)) ? 1 : -1;
}

inline void fill_statx(enum file_kind kind, struct statx *sx)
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

/* Whether a path is one of the module's files: 0 when it is not, 1 and
 * its kind when the file is there, -1 and ENOENT when it is not there;
 * errno untouched otherwise. */
int module_node(const char *path, enum file_kind *kind);

/* A status call on a path: 1 and the record filled, 0 for a path that is
 * not the module's, -1 and errno for a module file that is not there. */
template <typename Stat> int path_stat(const char *path, Stat *st)
{
	enum file_kind kind;
	int r = module_node(path, &kind);
	if (__builtin_expect(r == 1, 0))
		return give_status(kind, st);
	return r;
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
	int r = give_status(kind, st);
	if (r > 0)
		errno = saved;
	return r;
}

/* fstatat and its kin: a path, or with AT_EMPTY_PATH and "" the
 * descriptor itself. */
template <typename Stat>
int at_stat(int dirfd, const char *path, Stat *st, int flags)
{
	if ((flags & AT_EMPTY_PATH) && readable_path(path) && !path[0])
		return fd_stat(dirfd, st);
	return path_stat(path, st);
}

/* access on a path, with path_stat's results: 1, 0 or -1. */
int path_access(const char *path, int mode);

} /* namespace preload */

#endif /* SIM_PRELOAD_NODE_STATUS_H */
