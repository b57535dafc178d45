/*
 * The links of /proc/PID/fd: a descriptor of the machine's file names
 * the node it opened, as the kernel's does, not the pipe or socket that
 * carries it.  Only links below /proc are looked at, and only while
 * some process holds a file of the module.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "real_libc.h"

using namespace preload;

namespace
{

/* What the kernel's link at path reads: the node's path when it leads
 * to one of the machine's files, else the system's answer r. */
ssize_t node_link(int dirfd, const char *path, char *buf, size_t size,
		  ssize_t r)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(r <= 0 || !t || !t->has_files(), 1))
		return r;
	/* The system read path: it can be read here. */
	bool in_proc = path[0] == '/' ? strncmp(path, "/proc/", 6) == 0
				      : dirfd != AT_FDCWD;
	if (!in_proc)
		return r;
	int saved = errno;
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	bool file = REAL(fstatat)(dirfd, path, &st, 0) == 0 &&
		    (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
		    t->find_file((uint64_t)st.st_dev, (uint64_t)st.st_ino, &f,
				 &n) >= 0;
	errno = saved;
	if (!file)
		return r;
	size_t len = strnlen(n.path, sizeof(n.path));
	if (len > size)
		len = size;
	if (client::copy_out(buf, n.path, len) != 0) {
		errno = EFAULT;
		return -1;
	}
	return (ssize_t)len;
}

} /* namespace */

extern "C" {

PUBLIC ssize_t readlink(const char *path, char *buf, size_t size) noexcept
{
	return node_link(AT_FDCWD, path, buf, size,
			 REAL(readlink)(path, buf, size));
}

PUBLIC ssize_t readlinkat(int dirfd, const char *path, char *buf,
			  size_t size) noexcept
{
	return node_link(dirfd, path, buf, size,
			 REAL(readlinkat)(dirfd, path, buf, size));
}

} /* extern "C" */
