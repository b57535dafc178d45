/*
 * Calls that make, remove or rename a name: at a node's path they get the
 * kernel's answer, and the system's folders are left alone.  The node is
 * there, so a name made at it exists already (EEXIST); it is the
 * machine's, on no filesystem of the system's, so a rename or a link of
 * it crosses filesystems (EXDEV); and the system cannot take it away
 * (EACCES where the caller may not write its folder, as the kernel
 * checks first, EPERM where it may, as for a proc entry).
 *
 * A path is looked at before a call that makes or renames, so that
 * nothing is made where a node is, and after a removal the system
 * refused; only a path whose last name some node has is resolved.  A
 * failure that may hide a node (a path through one) is looked at after.
 * A path at an address the program cannot read is EFAULT.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "client_paths.h"
#include "real_libc.h"

using namespace preload;

extern "C" {
int __xmknod(int, const char *, mode_t, dev_t *);
int __xmknodat(int, int, const char *, mode_t, dev_t *);
}

namespace
{

enum : int { NOT_NODE = -1, ANSWERED = -2 };

/* The node that the name path (relative to dirfd) is, the last name not
 * followed, as the kernel looks up a name it makes or removes: its slot,
 * NOT_NODE, or ANSWERED with errno (EFAULT, or ENOTDIR for a path through
 * a node).  With strip, trailing slashes do not count (mkdir "dir/"). */
int name_node(const node_table::reader &t, int dirfd, const char *path,
	      bool strip, node_table::node_info *n)
{
	long len = client::string_length(path, PATH_MAX);
	if (len < 0) {
		errno = EFAULT;
		return ANSWERED;
	}
	if (len == 0 || len >= PATH_MAX)
		return NOT_NODE; /* the system's ENOENT, ENAMETOOLONG */
	if (__builtin_expect(!client::maybe_node(t, path), 1))
		return NOT_NODE;
	char name[PATH_MAX];
	size_t end = (size_t)len;
	while (strip && end > 1 && path[end - 1] == '/')
		end--;
	memcpy(name, path, end);
	name[end] = '\0';
	int slot = client::resolve_node(t, dirfd, name, false, n);
	if (slot == -ENOTDIR) {
		errno = ENOTDIR;
		return ANSWERED;
	}
	return slot < 0 ? NOT_NODE : slot;
}

/* The system's failure for a path through a node (its ENOENT) is the
 * kernel's ENOTDIR. */
int system_failed(const node_table::reader &t, int dirfd, const char *path,
		  int err)
{
	node_table::node_info n;
	if (client::may_hide_node(err) &&
	    client::resolve_node(t, dirfd, path, false, &n) == -ENOTDIR)
		err = ENOTDIR;
	errno = err;
	return -1;
}

int fail(int err)
{
	errno = err;
	return -1;
}

/* A call that makes the name path: EEXIST at a node. */
/* A call on two names that neither is a node: the system's answer, with
 * the error a node may hide looked at for each name in turn. */
template <typename Real>
int two_names_by_system(const node_table::reader &t, int olddirfd,
			const char *oldpath, int newdirfd, const char *newpath,
			Real real)
{
	int r = real();
	if (r == 0)
		return 0;
	int err = errno;
	system_failed(t, olddirfd, oldpath, err);
	if (errno != ENOTDIR)
		system_failed(t, newdirfd, newpath, err);
	return -1;
}

template <typename Real> int make_at(int dirfd, const char *path, Real real)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1))
		return real();
	node_table::node_info n;
	int slot = name_node(*t, dirfd, path, true, &n);
	if (slot == ANSWERED)
		return -1;
	if (slot >= 0)
		return fail(EEXIST);
	int r = real();
	return r == 0 ? 0 : system_failed(*t, dirfd, path, errno);
}

/* Removing the node: the kernel first checks that the caller may write
 * its folder (EACCES); then a directory's removal finds no directory
 * (ENOTDIR), and the system cannot take the machine's node (EPERM). */
int remove_answer(const node_table::node_info &n, bool dir)
{
	char folder[node_table::path_bytes];
	snprintf(folder, sizeof(folder), "%s", n.path);
	char *slash = strrchr(folder, '/');
	if (slash == folder)
		slash[1] = '\0';
	else if (slash)
		*slash = '\0';
	if (geteuid() != 0 &&
	    REAL(faccessat)(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0)
		return fail(EACCES);
	if (dir && !S_ISDIR(n.mode))
		return fail(ENOTDIR);
	return fail(EPERM);
}

/* The system has no name at a node's path, so it is asked first: a
 * removal that succeeds costs nothing more, and one that fails has had
 * its path read by the system. */
template <typename Real>
int remove_at(int dirfd, const char *path, bool dir, Real real)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1))
		return real();
	int r = real();
	if (r == 0 || !client::may_hide_node(errno))
		return r;
	int err = errno;
	node_table::node_info n;
	/* unlink "node/" is ENOTDIR; rmdir takes the slash. */
	int slot = name_node(*t, dirfd, path, dir, &n);
	if (slot >= 0)
		return remove_answer(n, dir);
	if (slot == ANSWERED)
		return -1;
	return system_failed(*t, dirfd, path, err);
}

template <typename Real>
int rename_at(int olddirfd, const char *oldpath, int newdirfd,
	      const char *newpath, Real real)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1))
		return real();
	node_table::node_info n;
	int from = name_node(*t, olddirfd, oldpath, true, &n);
	if (from == ANSWERED)
		return -1;
	int to = name_node(*t, newdirfd, newpath, true, &n);
	if (to == ANSWERED)
		return -1;
	if (from >= 0 && from == to)
		return 0; /* a name renamed to itself */
	if (from >= 0 || to >= 0)
		return fail(EXDEV);
	return two_names_by_system(*t, olddirfd, oldpath, newdirfd, newpath,
				   real);
}

template <typename Real>
int link_at(int olddirfd, const char *oldpath, int newdirfd,
	    const char *newpath, int flags, Real real)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1))
		return real();
	node_table::node_info n;
	int from = name_node(*t, olddirfd, oldpath, true, &n);
	if (from == ANSWERED)
		return -1;
	int to = name_node(*t, newdirfd, newpath, true, &n);
	if (to == ANSWERED)
		return -1;
	struct stat st;
	if (to >= 0) {
		/* The old name is looked up first: missing, it is that. */
		if (from < 0 &&
		    REAL(fstatat)(olddirfd, oldpath, &st,
				  flags & AT_SYMLINK_FOLLOW
					  ? 0
					  : AT_SYMLINK_NOFOLLOW) != 0)
			return -1;
		return fail(EEXIST);
	}
	if (from >= 0) {
		/* A new name that exists is EEXIST before the filesystems
		 * are compared. */
		if (REAL(fstatat)(newdirfd, newpath, &st,
				  AT_SYMLINK_NOFOLLOW) == 0)
			return fail(EEXIST);
		return fail(EXDEV);
	}
	return two_names_by_system(*t, olddirfd, oldpath, newdirfd, newpath,
				   real);
}

/* symlink's target is text the kernel copies first, not a path it
 * resolves. */
template <typename Real>
int symlink_at(const char *target, int dirfd, const char *path, Real real)
{
	if (client::table() && client::string_length(target, PATH_MAX) < 0)
		return fail(EFAULT);
	return make_at(dirfd, path, real);
}

} /* namespace */

extern "C" {

PUBLIC int mkdir(const char *path, mode_t mode) noexcept
{
	return make_at(AT_FDCWD, path, [&] { return REAL(mkdir)(path, mode); });
}

PUBLIC int mkdirat(int dirfd, const char *path, mode_t mode) noexcept
{
	return make_at(dirfd, path,
		       [&] { return REAL(mkdirat)(dirfd, path, mode); });
}

PUBLIC int mknod(const char *path, mode_t mode, dev_t dev) noexcept
{
	return make_at(AT_FDCWD, path,
		       [&] { return REAL(mknod)(path, mode, dev); });
}

PUBLIC int mknodat(int dirfd, const char *path, mode_t mode, dev_t dev) noexcept
{
	return make_at(dirfd, path,
		       [&] { return REAL(mknodat)(dirfd, path, mode, dev); });
}

PUBLIC int __xmknod(int ver, const char *path, mode_t mode, dev_t *dev)
{
	return make_at(AT_FDCWD, path,
		       [&] { return REAL(xmknod)(ver, path, mode, dev); });
}

PUBLIC int __xmknodat(int ver, int dirfd, const char *path, mode_t mode,
		      dev_t *dev)
{
	return make_at(dirfd, path, [&] {
		return REAL(xmknodat)(ver, dirfd, path, mode, dev);
	});
}

PUBLIC int mkfifo(const char *path, mode_t mode) noexcept
{
	return make_at(AT_FDCWD, path,
		       [&] { return REAL(mkfifo)(path, mode); });
}

PUBLIC int mkfifoat(int dirfd, const char *path, mode_t mode) noexcept
{
	return make_at(dirfd, path,
		       [&] { return REAL(mkfifoat)(dirfd, path, mode); });
}

PUBLIC int symlink(const char *target, const char *path) noexcept
{
	return symlink_at(target, AT_FDCWD, path,
			  [&] { return REAL(symlink)(target, path); });
}

PUBLIC int symlinkat(const char *target, int dirfd, const char *path) noexcept
{
	return symlink_at(target, dirfd, path,
			  [&] { return REAL(symlinkat)(target, dirfd, path); });
}

PUBLIC int link(const char *oldpath, const char *newpath) noexcept
{
	return link_at(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0,
		       [&] { return REAL(link)(oldpath, newpath); });
}

PUBLIC int linkat(int olddirfd, const char *oldpath, int newdirfd,
		  const char *newpath, int flags) noexcept
{
	return link_at(olddirfd, oldpath, newdirfd, newpath, flags, [&] {
		return REAL(linkat)(olddirfd, oldpath, newdirfd, newpath,
				    flags);
	});
}

PUBLIC int rename(const char *oldpath, const char *newpath) noexcept
{
	return rename_at(AT_FDCWD, oldpath, AT_FDCWD, newpath,
			 [&] { return REAL(rename)(oldpath, newpath); });
}

PUBLIC int renameat(int olddirfd, const char *oldpath, int newdirfd,
		    const char *newpath) noexcept
{
	return rename_at(olddirfd, oldpath, newdirfd, newpath, [&] {
		return REAL(renameat)(olddirfd, oldpath, newdirfd, newpath);
	});
}

PUBLIC int renameat2(int olddirfd, const char *oldpath, int newdirfd,
		     const char *newpath, unsigned flags) noexcept
{
	return rename_at(olddirfd, oldpath, newdirfd, newpath, [&] {
		return REAL(renameat2)(olddirfd, oldpath, newdirfd, newpath,
				       flags);
	});
}

PUBLIC int unlink(const char *path) noexcept
{
	return remove_at(AT_FDCWD, path, false,
			 [&] { return REAL(unlink)(path); });
}

PUBLIC int unlinkat(int dirfd, const char *path, int flags) noexcept
{
	return remove_at(dirfd, path, flags & AT_REMOVEDIR,
			 [&] { return REAL(unlinkat)(dirfd, path, flags); });
}

PUBLIC int rmdir(const char *path) noexcept
{
	return remove_at(AT_FDCWD, path, true,
			 [&] { return REAL(rmdir)(path); });
}

} /* extern "C" */
