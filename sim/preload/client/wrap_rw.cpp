/*
 * read, write and their vector forms on the machine's descriptors.
 *
 * A device's read is the driver's read at the program's call, with the
 * program's count: it may sleep there until the device has something
 * (a frame done), and only the calling thread waits.  A proc file's
 * bytes move through the real descriptor: a read takes what the machine
 * made.  Either way a write that the C library makes on its own
 * (stdio's, a builtin's) goes into the descriptor for the machine to
 * give the module.  A write the program calls itself is the module's
 * write at once, so that its result is the module's (the status file's
 * refusal of 256 bytes, the device's EINVAL); the machine gives the
 * module what went into the descriptor before it first.  A read that
 * finds the end of a file whose module read failed gets that failure,
 * as the module's read would give it.
 *
 * On any other descriptor, one load (fd_marks.h) and the C library's
 * own call.
 */
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "client.h"
#include "fd_marks.h"
#include "real_libc.h"

using namespace preload;

extern "C" [[noreturn]] void __chk_fail(void);

namespace
{

/* Whether fd is one of the machine's descriptors that the module
 * writes through. */
bool module_writer(int fd, struct stat *st)
{
	node_table::file_info f;
	node_table::node_info n;
	return __builtin_expect(client::marked(fd), 0) &&
	       client::module_fd(fd, st, &f, &n) && f.access != O_RDONLY;
}

ssize_t module_write(int fd, const struct stat &st, const void *buf,
		     size_t count)
{
	client::call c = {};
	c.op = wire::OP_WRITE;
	c.st = &st;
	c.fd = fd;
	c.arg = (uintptr_t)buf;
	c.count = count;
	c.window_addr = (uintptr_t)buf;
	c.window_len = (uint32_t)std::min<size_t>(count, wire::max_window);
	return (ssize_t)client::run_call(c);
}

/* Whether fd is one of the machine's descriptors of a device, whose
 * reads are the driver's at the call. */
bool device_reader(int fd, struct stat *st)
{
	node_table::file_info f;
	node_table::node_info n;
	return __builtin_expect(client::marked(fd), 0) &&
	       client::module_fd(fd, st, &f, &n) && S_ISCHR(n.mode);
}

/* The driver's read: the buffer probed for writing as far as a window
 * goes, the rest reached by the machine's copies as the driver makes
 * them. */
ssize_t device_read(int fd, const struct stat &st, void *buf, size_t count)
{
	client::call c = {};
	c.op = wire::OP_READ;
	c.st = &st;
	c.fd = fd;
	c.arg = (uintptr_t)buf;
	c.count = count;
	c.window_addr = (uintptr_t)buf;
	c.window_len = (uint32_t)std::min<size_t>(count, wire::max_window);
	c.write_addr = (uintptr_t)buf;
	c.write_len = c.window_len;
	return (ssize_t)client::run_call(c);
}

/* The end of a file whose module read failed: that failure.  The end
 * of a file for reading and writing: the machine's answer, which is the
 * module's read at the file's position once a seek after the end made
 * reads its calls (the descriptor takes no more content then). */
ssize_t at_end(int fd, void *buf, ssize_t r, size_t count)
{
	if (r != 0 || count == 0 || !client::marked(fd))
		return r;
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	if (!client::module_fd(fd, &st, &f, &n))
		return 0;
	if (f.error < 0) {
		errno = -f.error;
		return -1;
	}
	if (f.access != O_RDWR)
		return 0;
	client::call c = {};
	c.op = wire::OP_READ;
	c.st = &st;
	c.fd = fd;
	c.arg = (uintptr_t)buf;
	c.count = std::min<size_t>(count, wire::max_window);
	c.window_addr = (uintptr_t)buf;
	c.window_len = (uint32_t)c.count;
	c.write_addr = (uintptr_t)buf;
	c.write_len = c.window_len;
	return (ssize_t)client::run_call(c);
}

/* The kernel runs a file's read or write once for each segment, and a
 * short one ends it: so here, on the machine's descriptors.  The first
 * segment's failure is the call's; a later one's leaves errno alone. */
template <typename Each>
ssize_t segments(const struct iovec *iov, int count, Each each)
{
	if (count < 0 || count > IOV_MAX) {
		errno = EINVAL;
		return -1;
	}
	ssize_t total = 0;
	int saved = errno;
	for (int i = 0; i < count; i++) {
		struct iovec v;
		if (!client::read_memory(&v, &iov[i], sizeof(v))) {
			if (total)
				break;
			errno = EFAULT;
			return -1;
		}
		if (v.iov_len == 0)
			continue;
		ssize_t n = each(v);
		if (n < 0) {
			if (!total)
				return -1;
			break;
		}
		total += n;
		if ((size_t)n < v.iov_len)
			break;
	}
	errno = saved;
	return total;
}

} /* namespace */

extern "C" {

PUBLIC ssize_t read(int fd, void *buf, size_t count)
{
	struct stat st;
	if (__builtin_expect(device_reader(fd, &st), 0))
		return device_read(fd, st, buf, count);
	ssize_t r = REAL(read)(fd, buf, count);
	if (__builtin_expect(r != 0, 1))
		return r;
	return at_end(fd, buf, r, count);
}

PUBLIC ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
	if (count > buflen)
		__chk_fail();
	return read(fd, buf, count);
}

PUBLIC ssize_t readv(int fd, const struct iovec *iov, int count)
{
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	if (__builtin_expect(!client::marked(fd), 1) ||
	    !client::module_fd(fd, &st, &f, &n))
		return REAL(readv)(fd, iov, count);
	if (S_ISCHR(n.mode))
		return segments(iov, count, [&](const struct iovec &v) {
			return device_read(fd, st, v.iov_base, v.iov_len);
		});
	return segments(iov, count, [&](const struct iovec &v) {
		return at_end(fd, v.iov_base,
			      REAL(read)(fd, v.iov_base, v.iov_len), v.iov_len);
	});
}

PUBLIC ssize_t write(int fd, const void *buf, size_t count)
{
	struct stat st;
	if (__builtin_expect(!module_writer(fd, &st), 1))
		return REAL(write)(fd, buf, count);
	return module_write(fd, st, buf, count);
}

PUBLIC ssize_t writev(int fd, const struct iovec *iov, int count)
{
	struct stat st;
	if (__builtin_expect(!module_writer(fd, &st), 1))
		return REAL(writev)(fd, iov, count);
	return segments(iov, count, [&](const struct iovec &v) {
		return module_write(fd, st, v.iov_base, v.iov_len);
	});
}

/* tee copies between pipes: a pipe that carries the machine's file is
 * no pipe to the program, which opened a node. */
PUBLIC ssize_t tee(int in, int out, size_t len, unsigned int flags)
{
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	if ((client::marked(in) && client::module_fd(in, &st, &f, &n)) ||
	    (client::marked(out) && client::module_fd(out, &st, &f, &n))) {
		errno = EINVAL;
		return -1;
	}
	return REAL(tee)(in, out, len, flags);
}

} /* extern "C" */
