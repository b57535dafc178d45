/*
 * The filesystem a node lives on, and watches of a node: statfs,
 * fstatfs, statvfs, fstatvfs and inotify_add_watch.
 *
 * A node's filesystem is the one its folder is on in the system (proc
 * for /proc/driver, the device filesystem for /dev), so that a program
 * that asks what it reads (tail, to choose between watching and
 * polling) hears what the kernel would say.  A watch of a node is a
 * watch of its stand-in file: it succeeds, and like a proc file or a
 * device node the stand-in is never written, so no change is reported
 * until the node goes away.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "client.h"
#include "client_paths.h"
#include "real_libc.h"

using namespace preload;

namespace
{

/* The node at path (the system asked first, its answer r): its slot and
 * record, or -1 with errno as the system left it. */
template <typename Real>
int path_node(const char *path, Real real, int *r, node_table::node_info *n)
{
	*r = real();
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1) ||
	    client::string_length(path, 4096) < 0)
		return -1;
	int err = errno;
	int slot = -1;
	if (*r >= 0) {
		if (client::maybe_node(*t, path))
			slot = client::resolve_node(*t, AT_FDCWD, path, true,
						    n);
	} else if (client::may_hide_node(err)) {
		slot = client::resolve_node(*t, AT_FDCWD, path, true, n);
	}
	errno = err;
	return slot;
}

/* The filesystem of a node: that of the nearest folder above it that
 * the system has.  0, or -1 and errno. */
template <typename Record, typename Real>
int node_fs(const node_table::node_info &n, Record *out, Real real)
{
	char folder[sizeof(n.path)];
	memcpy(folder, n.path, sizeof(folder));
	folder[sizeof(folder) - 1] = '\0';
	Record record;
	for (;;) {
		char *slash = strrchr(folder, '/');
		if (!slash)
			break;
		if (slash == folder)
			slash[1] = '\0';
		else
			*slash = '\0';
		if (real(folder, &record) == 0) {
			if (client::copy_out(out, &record, sizeof(record))) {
				errno = EFAULT;
				return -1;
			}
			return 0;
		}
		if (slash == folder)
			break;
	}
	errno = ENOENT;
	return -1;
}

template <typename Record, typename PathReal, typename Real>
int path_fs(const char *path, Record *out, PathReal path_real, Real real)
{
	int saved = errno;
	int r;
	node_table::node_info n;
	if (path_node(path, real, &r, &n) < 0)
		return r;
	errno = saved;
	return node_fs(n, out, path_real);
}

template <typename Record, typename PathReal, typename Real>
int fd_fs(int fd, Record *out, PathReal path_real, Real real)
{
	int r = real();
	if (r != 0)
		return r;
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	if (!client::module_fd(fd, &st, &f, &n))
		return r;
	return node_fs(n, out, path_real);
}

} /* namespace */

extern "C" {

PUBLIC int statfs(const char *path, struct statfs *out) noexcept
{
	return path_fs(path, out, REAL(statfs),
		       [&] { return REAL(statfs)(path, out); });
}

PUBLIC int statfs64(const char *path, struct statfs64 *out) noexcept
{
	return path_fs(path, out, REAL(statfs64),
		       [&] { return REAL(statfs64)(path, out); });
}

PUBLIC int fstatfs(int fd, struct statfs *out) noexcept
{
	return fd_fs(fd, out, REAL(statfs),
		     [&] { return REAL(fstatfs)(fd, out); });
}

PUBLIC int fstatfs64(int fd, struct statfs64 *out) noexcept
{
	return fd_fs(fd, out, REAL(statfs64),
		     [&] { return REAL(fstatfs64)(fd, out); });
}

PUBLIC int statvfs(const char *path, struct statvfs *out) noexcept
{
	return path_fs(path, out, REAL(statvfs),
		       [&] { return REAL(statvfs)(path, out); });
}

PUBLIC int statvfs64(const char *path, struct statvfs64 *out) noexcept
{
	return path_fs(path, out, REAL(statvfs64),
		       [&] { return REAL(statvfs64)(path, out); });
}

PUBLIC int fstatvfs(int fd, struct statvfs *out) noexcept
{
	return fd_fs(fd, out, REAL(statvfs),
		     [&] { return REAL(fstatvfs)(fd, out); });
}

PUBLIC int fstatvfs64(int fd, struct statvfs64 *out) noexcept
{
	return fd_fs(fd, out, REAL(statvfs64),
		     [&] { return REAL(fstatvfs64)(fd, out); });
}

PUBLIC int inotify_add_watch(int ifd, const char *path, uint32_t mask) noexcept
{
	int saved = errno;
	int r;
	node_table::node_info n;
	int slot = path_node(
		path, [&] { return REAL(inotify_add_watch)(ifd, path, mask); },
		&r, &n);
	if (slot < 0)
		return r;
	if (r >= 0)
		return r;
	/* A node a directory was asked for (IN_ONLYDIR) is not one. */
	if (mask & IN_ONLYDIR) {
		errno = ENOTDIR;
		return -1;
	}
	char standin[256];
	client::standin_path((unsigned)slot, standin, sizeof(standin));
	errno = saved;
	return REAL(inotify_add_watch)(ifd, standin, mask);
}

} /* extern "C" */
