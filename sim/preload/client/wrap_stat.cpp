/* stat, fstat, lstat, fstatat, statx, access and their forms. */
#include <unistd.h>

#include "real_libc.h"
#include "stat_forms.h"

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

namespace
{

/* access on a path, the system asked first. */
template <typename Real>
int path_access(int dirfd, const char *path, int mode, int flags, Real real)
{
	// Without a table, or with one that holds no nodes, the system's result and errno go back
	// untouched, so the common case costs one test beyond the real call.
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1))
		return real();
	bool follow = !(flags & AT_SYMLINK_NOFOLLOW);
	node_table::node_info n;
	// A path the system finds may still be a node. maybe_node comes first so that resolve_node
	// runs only for paths that pass it; once a node is found, its own answer for mode replaces the
	// system's success.
	if (real() == 0) {
		if (client::maybe_node(*t, path) &&
		    client::resolve_node(*t, dirfd, path, follow, &n) >= 0)
			return node_access(n, mode);
		return 0;
	}
	int err = errno;
	// Only errors that may_hide_node accepts lead to a lookup; any other failure is the final
	// answer. If the system says ENOENT and the path resolves to a node, the result is
	// node_access's.
	if (client::may_hide_node(err)) {
		int slot = client::resolve_node(*t, dirfd, path, follow, &n);
		if (slot >= 0)
			return node_access(n, mode);
		// A lookup that ends in -ENOTDIR is more exact than the system's error and replaces it;
		// other negative results leave the system's error standing.
		if (slot == -ENOTDIR)
			err = ENOTDIR;
	}
	// Set again from err, since the lookup may have changed errno after the real call.
	errno = err;
	return -1;
}

} /* namespace */

extern "C" {

PUBLIC int stat(const char *path, struct stat *st) noexcept
{
	return path_stat(AT_FDCWD, path, st, 0,
			 [&] { return REAL(stat)(path, st); });
}

PUBLIC int stat64(const char *path, struct stat64 *st) noexcept
{
	return path_stat(AT_FDCWD, path, st, 0,
			 [&] { return REAL(stat64)(path, st); });
}

PUBLIC int lstat(const char *path, struct stat *st) noexcept
{
	// The real lstat takes no flag, so AT_SYMLINK_NOFOLLOW is there for path_stat alone, to keep
	// its node lookup from following a final link.
	return path_stat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW,
			 [&] { return REAL(lstat)(path, st); });
}

PUBLIC int lstat64(const char *path, struct stat64 *st) noexcept
{
	return path_stat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW,
			 [&] { return REAL(lstat64)(path, st); });
}

PUBLIC int fstat(int fd, struct stat *st) noexcept
{
	// fd_stat is not given the descriptor: only the closure holds it, so the file is known to
	// fd_stat through the result and the record in st.
	return fd_stat(st, [&] { return REAL(fstat)(fd, st); });
}

PUBLIC int fstat64(int fd, struct stat64 *st) noexcept
{
	return fd_stat(st, [&] { return REAL(fstat64)(fd, st); });
}

PUBLIC int fstatat(int dirfd, const char *path, struct stat *st,
		   int flags) noexcept
{
	return path_stat(dirfd, path, st, flags,
			 [&] { return REAL(fstatat)(dirfd, path, st, flags); });
}

PUBLIC int fstatat64(int dirfd, const char *path, struct stat64 *st,
		     int flags) noexcept
{
	return path_stat(dirfd, path, st, flags, [&] {
		return REAL(fstatat64)(dirfd, path, st, flags);
	});
}

PUBLIC int __xstat(int ver, const char *path, struct stat *st)
{
	// ver matters to the C library's entry only; the closure carries it there and path_stat never
	// sees it.
	return path_stat(AT_FDCWD, path, st, 0,
			 [&] { return REAL(xstat)(ver, path, st); });
}

PUBLIC int __xstat64(int ver, const char *path, struct stat64 *st)
{
	return path_stat(AT_FDCWD, path, st, 0,
			 [&] { return REAL(xstat64)(ver, path, st); });
}

PUBLIC int __lxstat(int ver, const char *path, struct stat *st)
{
	return path_stat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW,
			 [&] { return REAL(lxstat)(ver, path, st); });
}

PUBLIC int __lxstat64(int ver, const char *path, struct stat64 *st)
{
	return path_stat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW,
			 [&] { return REAL(lxstat64)(ver, path, st); });
}

PUBLIC int __fxstat(int ver, int fd, struct stat *st)
{
	return fd_stat(st, [&] { return REAL(fxstat)(ver, fd, st); });
}

PUBLIC int __fxstat64(int ver, int fd, struct stat64 *st)
{
	return fd_stat(st, [&] { return REAL(fxstat64)(ver, fd, st); });
}

PUBLIC int __fxstatat(int ver, int dirfd, const char *path, struct stat *st,
		      int flags)
{
	return path_stat(dirfd, path, st, flags, [&] {
		return REAL(fxstatat)(ver, dirfd, path, st, flags);
	});
}

PUBLIC int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st,
			int flags)
{
	return path_stat(dirfd, path, st, flags, [&] {
		return REAL(fxstatat64)(ver, dirfd, path, st, flags);
	});
}

PUBLIC int statx(int dirfd, const char *path, int flags, unsigned mask,
		 struct statx *sx) noexcept
{
	/* The node's record through stat's, then in statx's form. */
	struct stat probe;
	// Taken before the real call, so that a node found after a system failure can return 0 with
	// the errno the caller had.
	int saved = errno;
	int r = REAL(statx)(dirfd, path, flags, mask, sx);
	const node_table::reader *t = client::table();
	if (!t)
		return r;
	node_table::node_info n;
	if (r == 0) {
		// An empty path with AT_EMPTY_PATH means dirfd itself, so there is no name to resolve.
		// That case, and any FIFO or socket, is looked up by device and inode instead.
		if (((flags & AT_EMPTY_PATH) && empty_path(path)) ||
		    S_ISFIFO(sx->stx_mode) || S_ISSOCK(sx->stx_mode)) {
			// Only mode, device and inode are set in probe; its other fields stay uninitialised
			// and must not be read.
			probe.st_mode = sx->stx_mode;
			// statx splits the device number, while the lookups take it whole: major 8 and minor 1
			// become 0x801.
			probe.st_dev =
				makedev(sx->stx_dev_major, sx->stx_dev_minor);
			probe.st_ino = sx->stx_ino;
			node_table::file_info f;
			// The file type picks the lookup, so at most one runs: find_file for a FIFO or socket,
			// find_standin for a regular file. Either fills n on a match; without one the system's
			// record stays as it is.
			if (((S_ISFIFO(probe.st_mode) ||
			      S_ISSOCK(probe.st_mode)) &&
			     t->find_file((uint64_t)probe.st_dev,
					  (uint64_t)probe.st_ino, &f,
					  &n) >= 0) ||
			    (S_ISREG(probe.st_mode) &&
			     t->find_standin((uint64_t)probe.st_dev,
					     (uint64_t)probe.st_ino, &n) >= 0))
				fill_statx(n, sx);
		} else if (t->has_nodes() && client::maybe_node(*t, path) &&
			   client::resolve_node(*t, dirfd, path,
						!(flags & AT_SYMLINK_NOFOLLOW),
						&n) >= 0) {
			fill_statx(n, sx);
		}
		return 0;
	}
	int err = errno;
	if (t->has_nodes() && client::may_hide_node(err) &&
	    client::resolve_node(*t, dirfd, path,
				 !(flags & AT_SYMLINK_NOFOLLOW), &n) >= 0) {
		// The real call failed, so nothing has shown that sx can be written. The record is built
		// locally and handed over by copy_out, which turns a bad address into EFAULT; the success
		// path above fills sx directly because the kernel has just written it.
		struct statx record;
		fill_statx(n, &record);
		if (client::copy_out(sx, &record, sizeof(record)) != 0) {
			errno = EFAULT;
			return -1;
		}
		errno = saved;
		return 0;
	}
	errno = err;
	return -1;
}

PUBLIC int access(const char *path, int mode) noexcept
{
	// Flags of 0 make the lookup follow a final link, as access itself does.
	return path_access(AT_FDCWD, path, mode, 0,
			   [&] { return REAL(access)(path, mode); });
}

PUBLIC int faccessat(int dirfd, const char *path, int mode, int flags) noexcept
{
	return path_access(dirfd, path, mode, flags, [&] {
		return REAL(faccessat)(dirfd, path, mode, flags);
	});
}

} /* extern "C" */
