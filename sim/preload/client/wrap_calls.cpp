/*
 * The calls on a descriptor that the module must see: ioctl, lseek, and
 * the positioned reads and writes (pread, pwrite and their vector
 * forms), and FIONREAD on a proc file, which the kernel answers itself.
 * The rest of what a program does with the machine's descriptors has
 * files of its own (wrap_rw, wrap_fds, wrap_poll) or is the system's, on
 * the real descriptor (close).
 *
 * A descriptor is one of the machine's when its identity is in the
 * machine's table: one fstat, and nothing at all while no process holds
 * a file of the module.  Results follow the system calls: -1 with errno
 * from the module's negative result, errno untouched on success.
 */
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "client.h"
#include "fd_marks.h"
#include "real_libc.h"

using namespace preload;

extern "C" [[noreturn]] void __chk_fail(void);

namespace
{

/* The ioctl on the machine's file: the record at arg travels with it,
 * at least wire::ioctl_window bytes of it (a command's size field may
 * understate its record), its own bytes probed for writing when the
 * command copies out. */
int module_ioctl(int fd, const struct stat &st, unsigned cmd, unsigned long arg)
{
	uint32_t size = _IOC_DIR(cmd) == _IOC_NONE ? 0 : _IOC_SIZE(cmd);
	client::call c = {};
	c.op = wire::OP_IOCTL;
	c.st = &st;
	c.fd = fd;
	c.arg = arg;
	c.cmd = cmd;
	c.window_addr = arg;
	c.window_len = size > wire::ioctl_window ? size : wire::ioctl_window;
	if (_IOC_DIR(cmd) & _IOC_READ) {
		c.write_addr = arg;
		c.write_len = size;
	}
	return (int)client::run_call(c);
}

int64_t module_lseek(int fd, const struct stat &st, int64_t offset, int whence)
{
	client::call c = {};
	c.op = wire::OP_LSEEK;
	c.st = &st;
	c.fd = fd;
	c.offset = offset;
	c.whence = whence;
	return client::run_call(c);
}

/* FIONREAD on a regular file is the kernel's, before any driver: its
 * size less the position, in an int, which a proc file's size of 0
 * makes 0 or less. */
int bytes_left(int fd, const struct stat &st, uint64_t size, unsigned long arg)
{
	int saved = errno;
	int64_t pos = module_lseek(fd, st, 0, SEEK_CUR);
	if (pos < 0)
		return -1;
	int left = (int)((int64_t)size - pos);
	if (client::copy_out((void *)arg, &left, sizeof(left)) != 0) {
		errno = EFAULT;
		return -1;
	}
	errno = saved;
	return 0;
}

/* pread and pwrite: the buffer travels with the call as far as a window
 * goes; a read's buffer is probed for writing. */
ssize_t module_rw(uint32_t op, int fd, const struct stat &st, uint64_t buf,
		  size_t count, int64_t offset)
{
	client::call c = {};
	c.op = op;
	c.st = &st;
	c.fd = fd;
	c.arg = buf;
	c.count = count;
	c.offset = offset;
	c.window_addr = buf;
	c.window_len = (uint32_t)std::min<size_t>(count, wire::max_window);
	if (op == wire::OP_PREAD) {
		c.write_addr = buf;
		c.write_len = c.window_len;
	}
	return (ssize_t)client::run_call(c);
}

/* The vector forms, a segment at a time from the offset on, as the
 * kernel runs a file's read or write for each: a short one ends it. */
ssize_t module_rwv(uint32_t op, int fd, const struct stat &st,
		   const struct iovec *iov, int count, int64_t offset)
{
	if (count < 0 || count > IOV_MAX) {
		errno = EINVAL;
		return -1;
	}
	ssize_t total = 0;
	for (int i = 0; i < count; i++) {
		struct iovec v;
		if (!client::read_memory(&v, &iov[i], sizeof(v))) {
			errno = EFAULT;
			return total ? total : -1;
		}
		if (v.iov_len == 0)
			continue;
		int saved = errno;
		ssize_t n = module_rw(op, fd, st, (uintptr_t)v.iov_base,
				      v.iov_len, offset + total);
		if (n < 0) {
			if (total) {
				errno = saved;
				return total;
			}
			return -1;
		}
		total += n;
		if ((size_t)n < v.iov_len)
			break;
	}
	return total;
}

} /* namespace */

/* The module's call on one of the machine's descriptors, the C
 * library's on any other.  A descriptor that was not marked gets the
 * module's call after all when the system's answer says it is no file
 * of the system's kind that takes the call (fd_marks.h). */
template <typename Module, typename Real>
auto on_module_fd(int fd, Module module, Real real, int e1, int e2)
	-> decltype(real())
{
	struct stat st;
	node_table::file_info file;
	node_table::node_info node;
	if (__builtin_expect(!client::module_fd(fd, &st, &file, &node), 1)) {
		int saved = errno;
		auto r = real();
		if (__builtin_expect(r >= 0 || (errno != e1 && errno != e2), 1))
			return r;
		int err = errno;
		if (!client::module_fd(fd, &st, &file, &node, true)) {
			errno = err;
			return r;
		}
		errno = saved;
	}
	return module(st);
}

#define ON_MODULE_FD(fd, module_call, real_call, e1, e2)                \
	return on_module_fd(                                            \
		fd, [&](const struct stat &st) { return module_call; }, \
		[&] { return real_call; }, e1, e2)

extern "C" {

PUBLIC int ioctl(int fd, unsigned long request, ...) noexcept
{
	va_list ap;
	va_start(ap, request);
	unsigned long arg = va_arg(ap, unsigned long);
	va_end(ap);
	unsigned cmd = (unsigned)request; /* the kernel's width */
	switch (cmd) {
	case FIONBIO: {
		/* The kernel's own, on the file: the real descriptor's, and
		 * the driver's f_flags. */
		int r = REAL(ioctl)(fd, request, arg);
		struct stat st;
		node_table::file_info file;
		node_table::node_info node;
		if (r == 0 && client::marked(fd) &&
		    client::module_fd(fd, &st, &file, &node))
			return module_ioctl(fd, st, cmd, arg);
		return r;
	}
	case FIOCLEX:
	case FIONCLEX:
		/* The kernel's own, on the descriptor, before any driver. */
		return REAL(ioctl)(fd, request, arg);
	case FIOASYNC:
		/* The kernel's own too, but a node's goes to its driver's
		 * fasync, which the machine's kernel calls. */
		if (!client::marked(fd))
			return REAL(ioctl)(fd, request, arg);
		break;
	}
	if (cmd == FIONREAD && client::marked(fd)) {
		struct stat st;
		node_table::file_info file;
		node_table::node_info node;
		if (client::module_fd(fd, &st, &file, &node) &&
		    S_ISREG(node.mode))
			return bytes_left(fd, st, node.size, arg);
	}
	ON_MODULE_FD(fd, module_ioctl(fd, st, cmd, arg),
		     REAL(ioctl)(fd, request, arg), ENOTTY, EINVAL);
}

PUBLIC off_t lseek(int fd, off_t offset, int whence) noexcept
{
	ON_MODULE_FD(fd, (off_t)module_lseek(fd, st, offset, whence),
		     REAL(lseek)(fd, offset, whence), ESPIPE, ESPIPE);
}

PUBLIC off64_t lseek64(int fd, off64_t offset, int whence) noexcept
{
	ON_MODULE_FD(fd, module_lseek(fd, st, offset, whence),
		     REAL(lseek64)(fd, offset, whence), ESPIPE, ESPIPE);
}

PUBLIC ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
	ON_MODULE_FD(fd,
		     module_rw(wire::OP_PREAD, fd, st, (uintptr_t)buf, count,
			       offset),
		     REAL(pread)(fd, buf, count, offset), ESPIPE, ESPIPE);
}

PUBLIC ssize_t pread64(int fd, void *buf, size_t count, off64_t offset)
{
	ON_MODULE_FD(fd,
		     module_rw(wire::OP_PREAD, fd, st, (uintptr_t)buf, count,
			       offset),
		     REAL(pread64)(fd, buf, count, offset), ESPIPE, ESPIPE);
}

PUBLIC ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
	ON_MODULE_FD(fd,
		     module_rw(wire::OP_PWRITE, fd, st, (uintptr_t)buf, count,
			       offset),
		     REAL(pwrite)(fd, buf, count, offset), ESPIPE, ESPIPE);
}

PUBLIC ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset)
{
	ON_MODULE_FD(fd,
		     module_rw(wire::OP_PWRITE, fd, st, (uintptr_t)buf, count,
			       offset),
		     REAL(pwrite64)(fd, buf, count, offset), ESPIPE, ESPIPE);
}

PUBLIC ssize_t preadv(int fd, const struct iovec *iov, int n, off_t offset)
{
	ON_MODULE_FD(fd, module_rwv(wire::OP_PREAD, fd, st, iov, n, offset),
		     REAL(preadv)(fd, iov, n, offset), ESPIPE, ESPIPE);
}

PUBLIC ssize_t preadv64(int fd, const struct iovec *iov, int n, off64_t offset)
{
	ON_MODULE_FD(fd, module_rwv(wire::OP_PREAD, fd, st, iov, n, offset),
		     REAL(preadv64)(fd, iov, n, offset), ESPIPE, ESPIPE);
}

PUBLIC ssize_t pwritev(int fd, const struct iovec *iov, int n, off_t offset)
{
	ON_MODULE_FD(fd, module_rwv(wire::OP_PWRITE, fd, st, iov, n, offset),
		     REAL(pwritev)(fd, iov, n, offset), ESPIPE, ESPIPE);
}

PUBLIC ssize_t pwritev64(int fd, const struct iovec *iov, int n, off64_t offset)
{
	ON_MODULE_FD(fd, module_rwv(wire::OP_PWRITE, fd, st, iov, n, offset),
		     REAL(pwritev64)(fd, iov, n, offset), ESPIPE, ESPIPE);
}

/* An offset of -1 is the file's own position: readv and writev, the
 * system's. */
PUBLIC ssize_t preadv2(int fd, const struct iovec *iov, int n, off_t offset,
		       int flags)
{
	if (offset == -1)
		return REAL(preadv2)(fd, iov, n, offset, flags);
	ON_MODULE_FD(fd, module_rwv(wire::OP_PREAD, fd, st, iov, n, offset),
		     REAL(preadv2)(fd, iov, n, offset, flags), ESPIPE, ESPIPE);
}

PUBLIC ssize_t preadv64v2(int fd, const struct iovec *iov, int n,
			  off64_t offset, int flags)
{
	if (offset == -1)
		return REAL(preadv64v2)(fd, iov, n, offset, flags);
	ON_MODULE_FD(fd, module_rwv(wire::OP_PREAD, fd, st, iov, n, offset),
		     REAL(preadv64v2)(fd, iov, n, offset, flags), ESPIPE,
		     ESPIPE);
}

PUBLIC ssize_t pwritev2(int fd, const struct iovec *iov, int n, off_t offset,
			int flags)
{
	if (offset == -1)
		return REAL(pwritev2)(fd, iov, n, offset, flags);
	ON_MODULE_FD(fd, module_rwv(wire::OP_PWRITE, fd, st, iov, n, offset),
		     REAL(pwritev2)(fd, iov, n, offset, flags), ESPIPE, ESPIPE);
}

PUBLIC ssize_t pwritev64v2(int fd, const struct iovec *iov, int n,
			   off64_t offset, int flags)
{
	if (offset == -1)
		return REAL(pwritev64v2)(fd, iov, n, offset, flags);
	ON_MODULE_FD(fd, module_rwv(wire::OP_PWRITE, fd, st, iov, n, offset),
		     REAL(pwritev64v2)(fd, iov, n, offset, flags), ESPIPE,
		     ESPIPE);
}

/* The fortified preads, which check the buffer's size first. */
PUBLIC ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset,
			   size_t buflen)
{
	if (count > buflen)
		__chk_fail();
	return pread(fd, buf, count, offset);
}

PUBLIC ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t offset,
			     size_t buflen)
{
	if (count > buflen)
		__chk_fail();
	return pread64(fd, buf, count, offset);
}

} /* extern "C" */
