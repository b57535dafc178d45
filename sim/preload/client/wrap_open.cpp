/*
 * Opens: a path that names one of the machine's nodes, as the kernel
 * resolves it, opens the module's file in the machine and gets a real
 * descriptor connected to it; every other path is the C library's.
 *
 * An open that cannot create or truncate asks the system first: the
 * system reads the path as the kernel does (an unreadable one fails
 * with EFAULT), and its answer for a name no node has is the answer.
 * Only a name some node has, or a failure that may hide a node, is
 * looked at closely.  An open that could create a file (O_CREAT,
 * O_TRUNC) is looked at first, so that nothing is made where a node is.
 *
 * O_PATH opens the node's stand-in: a descriptor that names the node
 * (fstat says what the node is) and on which the module's open never
 * ran, as the kernel's O_PATH has it.
 */
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "client_paths.h"
#include "real_libc.h"

using namespace preload;

namespace
{

bool creates(int flags)
{
	return (flags & (O_CREAT | O_TRUNC)) ||
	       (flags & O_TMPFILE) == O_TMPFILE;
}

/* The node's file opened for the program: a descriptor, or -1. */
int open_found(const node_table::node_info &n, int slot, int flags, mode_t mode)
{
	if (flags & O_PATH) {
		char standin[PATH_MAX];
		client::standin_path((unsigned)slot, standin, sizeof(standin));
		/* The stand-in is a plain file, as the node is no folder:
		 * O_DIRECTORY is ENOTDIR. */
		return REAL(open)(standin,
				  O_PATH | (flags & (O_CLOEXEC | O_NOFOLLOW |
						     O_DIRECTORY)));
	}
	return client::open_node(n.path, flags, mode);
}

/* The node path names, or -1; a path the system cannot read gives -2
 * and EFAULT. */
int find_node(const node_table::reader &t, int dirfd, const char *path,
	      int flags, node_table::node_info *n)
{
	long len = client::string_length(path, PATH_MAX);
	if (len < 0) {
		errno = EFAULT;
		return -2;
	}
	if (len >= PATH_MAX)
		return -1; /* the system says it is too long */
	return client::resolve_node(t, dirfd, path, !(flags & O_NOFOLLOW), n);
}

/* A decimal descriptor number that is all of s, or -1. */
int number(const char *s)
{
	if (*s < '0' || *s > '9')
		return -1;
	long n = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		if ((n = n * 10 + (*s - '0')) > INT_MAX)
			return -1;
	return *s ? -1 : (int)n;
}

/* Whether an absolute path names a descriptor through the system's
 * links to descriptors: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
 * /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N (of any
 * process).  The path must be readable. */
bool names_descriptor(const char *path)
{
	static const char *const whole[] = { "/dev/stdin", "/dev/stdout",
					     "/dev/stderr" };
	for (const char *w : whole)
		if (!strcmp(path, w))
			return true;
	static const char *const folders[] = { "/dev/fd/", "/proc/self/fd/",
					       "/proc/thread-self/fd/" };
	for (const char *f : folders) {
		size_t len = strlen(f);
		if (!strncmp(path, f, len))
			return number(path + len) >= 0;
	}
	if (strncmp(path, "/proc/", 6) != 0)
		return false;
	const char *pid = path + 6, *slash = strchr(pid, '/');
	if (!slash || slash == pid || strncmp(slash, "/fd/", 4) != 0)
		return false;
	for (const char *c = pid; c < slash; c++)
		if (*c < '0' || *c > '9')
			return false;
	return number(slash + 4) >= 0;
}

/* A path that re-opens a descriptor of one of the machine's files opens
 * its node anew, as the kernel's re-open through those links is a new
 * open of the node: the module's open runs, and the first open is not
 * touched (a re-open of what stands in for it would share its content
 * and count its close as the file's last).  The node's slot, or -1. */
int reopened_node(const node_table::reader &t, const char *path,
		  node_table::node_info *n)
{
	if (!t.has_files() || !names_descriptor(path))
		return -1;
	struct stat st;
	node_table::file_info f;
	int saved = errno;
	bool is = REAL(stat)(path, &st) == 0 &&
		  (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
		  t.find_file((uint64_t)st.st_dev, (uint64_t)st.st_ino, &f,
			      n) >= 0;
	errno = saved;
	return is ? (int)f.node : -1;
}

template <typename Real>
int open_at(int dirfd, const char *path, int flags, mode_t mode, Real real)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1))
		return real();
	node_table::node_info n;
	int slot;
	if (client::string_length(path, PATH_MAX) > 0 &&
	    (slot = reopened_node(*t, path, &n)) >= 0)
		return open_found(n, slot, flags, mode);
	if (creates(flags)) {
		slot = find_node(*t, dirfd, path, flags, &n);
		if (slot == -2)
			return -1;
		if (slot == -ENOTDIR) {
			errno = ENOTDIR;
			return -1;
		}
		if (slot < 0)
			return real();
		return open_found(n, slot, flags, mode);
	}
	int fd = real();
	if (fd >= 0) {
		/* The system read the path: it can be read here. */
		if (__builtin_expect(!client::maybe_node(*t, path), 1))
			return fd;
		slot = client::resolve_node(*t, dirfd, path,
					    !(flags & O_NOFOLLOW), &n);
		if (slot < 0)
			return fd;
		int saved = errno;
		close(fd);
		errno = saved;
		return open_found(n, slot, flags, mode);
	}
	int err = errno;
	if (client::may_hide_node(err)) {
		slot = client::resolve_node(*t, dirfd, path,
					    !(flags & O_NOFOLLOW), &n);
		if (slot >= 0)
			return open_found(n, slot, flags, mode);
		if (slot == -ENOTDIR)
			err = ENOTDIR;
	}
	errno = err;
	return -1;
}

/* The mode of O_CREAT and O_TMPFILE is read only when the open needs
 * it, as the C library does. */
bool needs_mode(int flags)
{
	return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

/* fopen's mode as open's flags; false for a mode fopen refuses. */
bool fopen_flags(const char *mode, int *flags)
{
	if (!mode)
		return false;
	long len = client::string_length(mode, 16);
	if (len <= 0)
		return false;
	int f;
	switch (mode[0]) {
	case 'r':
		f = O_RDONLY;
		break;
	case 'w':
		f = O_WRONLY | O_CREAT | O_TRUNC;
		break;
	case 'a':
		f = O_WRONLY | O_CREAT | O_APPEND;
		break;
	default:
		return false;
	}
	for (long i = 1; i < len && mode[i] != ','; i++) {
		if (mode[i] == '+')
			f = (f & ~O_ACCMODE) | O_RDWR;
		else if (mode[i] == 'e')
			f |= O_CLOEXEC;
		else if (mode[i] == 'x')
			f |= O_EXCL;
	}
	*flags = f;
	return true;
}

template <typename Real>
FILE *fopen_node(const char *path, const char *mode, Real real)
{
	const node_table::reader *t = client::table();
	int flags;
	if (__builtin_expect(!t || !t->has_nodes(), 1) ||
	    !fopen_flags(mode, &flags))
		return real(path, mode);
	node_table::node_info n;
	int slot = client::string_length(path, PATH_MAX) > 0
			   ? reopened_node(*t, path, &n)
			   : -1;
	if (slot < 0 && creates(flags)) {
		slot = find_node(*t, AT_FDCWD, path, flags, &n);
		if (slot == -2)
			return nullptr;
		if (slot == -ENOTDIR) {
			errno = ENOTDIR;
			return nullptr;
		}
		if (slot < 0)
			return real(path, mode);
	} else if (slot < 0) {
		FILE *f = real(path, mode);
		if (f) {
			if (__builtin_expect(!client::maybe_node(*t, path), 1))
				return f;
			slot = client::resolve_node(*t, AT_FDCWD, path, true,
						    &n);
			if (slot < 0)
				return f;
			fclose(f);
		} else {
			int err = errno;
			slot = client::may_hide_node(err)
				       ? client::resolve_node(*t, AT_FDCWD,
							      path, true, &n)
				       : -1;
			if (slot < 0) {
				errno = slot == -ENOTDIR ? ENOTDIR : err;
				return nullptr;
			}
		}
	}
	int fd = open_found(n, slot, flags, 0666);
	if (fd < 0)
		return nullptr;
	FILE *f = fdopen(fd, mode);
	if (!f) {
		int err = errno;
		close(fd);
		errno = err;
	}
	return f;
}

} /* namespace */

#define TAKE_MODE(flags, last)                  \
	mode_t mode = 0;                        \
	if (needs_mode(flags)) {                \
		va_list ap;                     \
		va_start(ap, last);             \
		mode = (mode_t)va_arg(ap, int); \
		va_end(ap);                     \
	}

extern "C" {

PUBLIC int open(const char *path, int flags, ...)
{
	TAKE_MODE(flags, flags);
	return open_at(AT_FDCWD, path, flags, mode,
		       [&] { return REAL(open)(path, flags, mode); });
}

PUBLIC int open64(const char *path, int flags, ...)
{
	TAKE_MODE(flags, flags);
	return open_at(AT_FDCWD, path, flags, mode,
		       [&] { return REAL(open64)(path, flags, mode); });
}

PUBLIC int openat(int dirfd, const char *path, int flags, ...)
{
	TAKE_MODE(flags, flags);
	return open_at(dirfd, path, flags, mode,
		       [&] { return REAL(openat)(dirfd, path, flags, mode); });
}

PUBLIC int openat64(int dirfd, const char *path, int flags, ...)
{
	TAKE_MODE(flags, flags);
	return open_at(dirfd, path, flags, mode, [&] {
		return REAL(openat64)(dirfd, path, flags, mode);
	});
}

/* The fortified opens, which a program built with _FORTIFY_SOURCE calls
 * when the compiler cannot see the flags. */
PUBLIC int __open_2(const char *path, int flags)
{
	return open_at(AT_FDCWD, path, flags, 0,
		       [&] { return REAL(open_2)(path, flags); });
}

PUBLIC int __open64_2(const char *path, int flags)
{
	return open_at(AT_FDCWD, path, flags, 0,
		       [&] { return REAL(open64_2)(path, flags); });
}

PUBLIC int __openat_2(int dirfd, const char *path, int flags)
{
	return open_at(dirfd, path, flags, 0,
		       [&] { return REAL(openat_2)(dirfd, path, flags); });
}

PUBLIC int __openat64_2(int dirfd, const char *path, int flags)
{
	return open_at(dirfd, path, flags, 0,
		       [&] { return REAL(openat64_2)(dirfd, path, flags); });
}

PUBLIC int creat(const char *path, mode_t mode)
{
	return open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode,
		       [&] { return REAL(creat)(path, mode); });
}

PUBLIC int creat64(const char *path, mode_t mode)
{
	return open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode,
		       [&] { return REAL(creat64)(path, mode); });
}

/* The C library's fopen opens with its own inner open, which no wrapper
 * sees. */
PUBLIC FILE *fopen(const char *path, const char *mode)
{
	return fopen_node(path, mode, REAL(fopen));
}

PUBLIC FILE *fopen64(const char *path, const char *mode)
{
	return fopen_node(path, mode, REAL(fopen64));
}

} /* extern "C" */
