/*
 * The other forms of read and write on the module's files: by vectors, at
 * a position, between two descriptors, formatted, and the fortified
 * reads.  Each reaches the files' read and write operations as the
 * kernel's own loops over them do; none is left to the /dev/null that
 * holds the descriptor, which would swallow the bytes.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "media_host.h"
#include "media_process.h"
#include "program_memory.h"
#include "real_libc.h"
#include "redirect.h"
#include "wrap_files.h"

namespace preload
{

namespace
{

/* The segments one after the other, until one comes back short: the
 * bytes moved, or the first segment's error. */
template <typename Op>
ssize_t each_segment(const struct iovec *given, int count, Op op)
{
	if (count < 0 || count > IOV_MAX)
		return fail(-EINVAL);
	/* The vector itself first, whole, as the kernel takes it. */
	std::vector<struct iovec> iov((size_t)count);
	if (!copy_from_program(iov.data(), given, iov.size() * sizeof(iov[0])))
		return -1;
	ssize_t total = 0;
	for (const struct iovec &seg : iov) {
		ssize_t n = op(seg.iov_base, seg.iov_len, total);
		if (n < 0)
			return total ? total : n;
		total += n;
		if ((size_t)n < seg.iov_len)
			break;
	}
	return total;
}

/* A read of the status file at a position, leaving the file's own
 * position alone: a fresh file of its own, read up to the place. */
ssize_t status_pread(void *buf, size_t count, int64_t offset)
{
	int fresh = status_file_at(offset);
	if (fresh < 0)
		return fail(fresh);
	long n = host_read(fresh, buf, count);
	host_close(fresh);
	return n < 0 ? fail(n) : n;
}

/* pread and pwrite on a module file: the device has no read or write
 * operation; the status file's write does not look at the position. */
ssize_t module_pread(module_file *f, void *buf, size_t count, int64_t offset)
{
	if (offset < 0 || f->kind == CONTROL_DEVICE)
		return fail(-EINVAL);
	return status_pread(buf, count, offset);
}

ssize_t module_pwrite(module_file *f, const void *buf, size_t count,
		      int64_t offset)
{
	if (offset < 0)
		return fail(-EINVAL);
	long n = host_write(f->host_fd, buf, count);
	return n < 0 ? fail(n) : n;
}

/* A positioned call on whatever fd holds: op on the module file, or the
 * C library's call. */
template <typename Module, typename Real>
ssize_t positioned(int fd, Module module, Real real)
{
	module_file *f = hold(fd);
	if (!f)
		return real();
	int saved = errno;
	ssize_t n = module(f);
	int err = errno;
	drop(f);
	errno = n < 0 ? err : saved;
	return n;
}

/* pread and pwrite and their 64-bit forms: the C library's call on the
 * program's own descriptors, the module file's otherwise. */
template <typename Off>
ssize_t positioned_read(int fd, void *buf, size_t count, Off offset,
			ssize_t (*real)(int, void *, size_t, Off))
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return real(fd, buf, count, offset);
	return positioned(
		fd,
		[&](module_file *f) {
			return module_pread(f, buf, count, offset);
		},
		[&] { return real(fd, buf, count, offset); });
}

template <typename Off>
ssize_t positioned_write(int fd, const void *buf, size_t count, Off offset,
			 ssize_t (*real)(int, const void *, size_t, Off))
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return real(fd, buf, count, offset);
	return positioned(
		fd,
		[&](module_file *f) {
			return module_pwrite(f, buf, count, offset);
		},
		[&] { return real(fd, buf, count, offset); });
}

/* preadv and pwritev and their forms: at the offset, or with -1 (the
 * forms with flags) at the file's position, segment by segment. */
template <typename Off, typename Real, typename AtPosition, typename AtOffset>
ssize_t vector_call(int fd, const struct iovec *iov, int count, Off offset,
		    int flags, Real real, AtPosition at_position,
		    AtOffset at_offset)
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return real(fd, iov, count, offset, flags);
	if (flags)
		return fail(-EOPNOTSUPP);
	if (offset == -1)
		return each_segment(iov, count,
				    [&](void *b, size_t n, ssize_t) {
					    return at_position(fd, b, n);
				    });
	return positioned(
		fd,
		[&](module_file *f) {
			return each_segment(
				iov, count, [&](void *b, size_t n, ssize_t at) {
					return at_offset(f, b, n, offset + at);
				});
		},
		[&] { return real(fd, iov, count, offset, flags); });
}

template <typename Off>
ssize_t vector_pread(int fd, const struct iovec *iov, int count, Off offset,
		     int flags,
		     ssize_t (*real)(int, const struct iovec *, int, Off, int))
{
	return vector_call(fd, iov, count, offset, flags, real, module_read,
			   module_pread);
}

template <typename Off>
ssize_t vector_pwrite(int fd, const struct iovec *iov, int count, Off offset,
		      int flags,
		      ssize_t (*real)(int, const struct iovec *, int, Off, int))
{
	return vector_call(fd, iov, count, offset, flags, real, module_write,
			   module_pwrite);
}

/* Through a buffer from one descriptor to the other, as the kernel's
 * sendfile moves a file that has no splice of its own.  From the offset
 * when there is one, the input's position left alone. */
template <typename Off>
ssize_t copy_through(int out_fd, int in_fd, Off *given_offset, size_t count)
{
	char buf[4096];
	size_t total = 0;
	int saved = errno;
	Off at = 0;
	if (given_offset && !copy_from_program(&at, given_offset, sizeof(at)))
		return -1;
	bool failed = false;
	while (total < count && !failed) {
		size_t want = count - total < sizeof(buf) ? count - total
							  : sizeof(buf);
		ssize_t n = given_offset ? pread64(in_fd, buf, want, at)
					 : read(in_fd, buf, want);
		if (n <= 0) {
			failed = n < 0;
			break;
		}
		for (ssize_t done = 0; done < n;) {
			ssize_t w =
				write(out_fd, buf + done, (size_t)(n - done));
			if (w <= 0) {
				failed = true;
				break;
			}
			done += w;
			total += (size_t)w;
			at += w;
		}
	}
	if (given_offset && !copy_to_program(given_offset, &at, sizeof(at)))
		return -1;
	if (failed && total == 0)
		return -1;
	errno = saved;
	return (ssize_t)total;
}

int format_to(int fd, const char *fmt, va_list ap)
{
	char *text;
	int len = vasprintf(&text, fmt, ap);
	if (len < 0)
		return -1;
	ssize_t done = 0;
	while (done < len) {
		ssize_t n = module_write(fd, text + done, (size_t)(len - done));
		if (n <= 0) {
			if (n == 0)
				errno = EIO;
			free(text);
			return -1;
		}
		done += n;
	}
	free(text);
	return len;
}

} /* namespace */

} /* namespace preload */

using namespace preload;

#define PUBLIC __attribute__((visibility("default")))
#define OWN_FD(fd) __builtin_expect(!maybe_module_fd(fd), 1)

extern "C" {

PUBLIC ssize_t readv(int fd, const struct iovec *iov, int count)
{
	if (OWN_FD(fd))
		return REAL(readv)(fd, iov, count);
	return each_segment(iov, count, [fd](void *b, size_t n, ssize_t) {
		return module_read(fd, b, n);
	});
}

PUBLIC ssize_t writev(int fd, const struct iovec *iov, int count)
{
	if (OWN_FD(fd))
		return REAL(writev)(fd, iov, count);
	return each_segment(iov, count, [fd](void *b, size_t n, ssize_t) {
		return module_write(fd, b, n);
	});
}

PUBLIC ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
	return positioned_read(fd, buf, count, offset, REAL(pread));
}

PUBLIC ssize_t pread64(int fd, void *buf, size_t count, off64_t offset)
{
	return positioned_read(fd, buf, count, offset, REAL(pread64));
}

PUBLIC ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
	return positioned_write(fd, buf, count, offset, REAL(pwrite));
}

PUBLIC ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset)
{
	return positioned_write(fd, buf, count, offset, REAL(pwrite64));
}

static ssize_t plain_preadv(int fd, const struct iovec *iov, int count,
			    off_t offset, int)
{
	return REAL(preadv)(fd, iov, count, offset);
}

static ssize_t plain_preadv64(int fd, const struct iovec *iov, int count,
			      off64_t offset, int)
{
	return REAL(preadv64)(fd, iov, count, offset);
}

static ssize_t plain_pwritev(int fd, const struct iovec *iov, int count,
			     off_t offset, int)
{
	return REAL(pwritev)(fd, iov, count, offset);
}

static ssize_t plain_pwritev64(int fd, const struct iovec *iov, int count,
			       off64_t offset, int)
{
	return REAL(pwritev64)(fd, iov, count, offset);
}

/* Without flags an offset of -1 is no request for the current position. */
PUBLIC ssize_t preadv(int fd, const struct iovec *iov, int count, off_t offset)
{
	if (offset == -1 && !OWN_FD(fd))
		return fail(-EINVAL);
	return vector_pread<off_t>(fd, iov, count, offset, 0, plain_preadv);
}

PUBLIC ssize_t preadv64(int fd, const struct iovec *iov, int count,
			off64_t offset)
{
	if (offset == -1 && !OWN_FD(fd))
		return fail(-EINVAL);
	return vector_pread<off64_t>(fd, iov, count, offset, 0, plain_preadv64);
}

PUBLIC ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
	if (offset == -1 && !OWN_FD(fd))
		return fail(-EINVAL);
	return vector_pwrite<off_t>(fd, iov, count, offset, 0, plain_pwritev);
}

PUBLIC ssize_t pwritev64(int fd, const struct iovec *iov, int count,
			 off64_t offset)
{
	if (offset == -1 && !OWN_FD(fd))
		return fail(-EINVAL);
	return vector_pwrite<off64_t>(fd, iov, count, offset, 0,
				      plain_pwritev64);
}

PUBLIC ssize_t preadv2(int fd, const struct iovec *iov, int count, off_t offset,
		       int flags)
{
	return vector_pread<off_t>(fd, iov, count, offset, flags,
				   REAL(preadv2));
}

PUBLIC ssize_t preadv64v2(int fd, const struct iovec *iov, int count,
			  off64_t offset, int flags)
{
	return vector_pread<off64_t>(fd, iov, count, offset, flags,
				     REAL(preadv64v2));
}

PUBLIC ssize_t pwritev2(int fd, const struct iovec *iov, int count,
			off_t offset, int flags)
{
	return vector_pwrite<off_t>(fd, iov, count, offset, flags,
				    REAL(pwritev2));
}

PUBLIC ssize_t pwritev64v2(int fd, const struct iovec *iov, int count,
			   off64_t offset, int flags)
{
	return vector_pwrite<off64_t>(fd, iov, count, offset, flags,
				      REAL(pwritev64v2));
}

PUBLIC ssize_t sendfile(int out_fd, int in_fd, off_t *offset,
			size_t count) noexcept
{
	if (OWN_FD(out_fd) && OWN_FD(in_fd))
		return REAL(sendfile)(out_fd, in_fd, offset, count);
	return copy_through(out_fd, in_fd, offset, count);
}

PUBLIC ssize_t sendfile64(int out_fd, int in_fd, off64_t *offset,
			  size_t count) noexcept
{
	if (OWN_FD(out_fd) && OWN_FD(in_fd))
		return REAL(sendfile64)(out_fd, in_fd, offset, count);
	return copy_through(out_fd, in_fd, offset, count);
}

/* The module's kernel has no copy_file_range: callers fall back to read
 * and write, as they do there. */
PUBLIC ssize_t copy_file_range(int in_fd, off64_t *in_off, int out_fd,
			       off64_t *out_off, size_t count, unsigned flags)
{
	if (OWN_FD(out_fd) && OWN_FD(in_fd))
		return REAL(copy_file_range)(in_fd, in_off, out_fd, out_off,
					     count, flags);
	return fail(-ENOSYS);
}

/* Splicing needs a pipe at one end and the module's files have no splice
 * operation of their own: refused rather than left to /dev/null. */
PUBLIC ssize_t splice(int in_fd, off64_t *in_off, int out_fd, off64_t *out_off,
		      size_t count, unsigned flags)
{
	if (OWN_FD(out_fd) && OWN_FD(in_fd))
		return REAL(splice)(in_fd, in_off, out_fd, out_off, count,
				    flags);
	return fail(-EINVAL);
}

PUBLIC int vdprintf(int fd, const char *fmt, va_list ap)
{
	if (OWN_FD(fd))
		return REAL(vdprintf)(fd, fmt, ap);
	return format_to(fd, fmt, ap);
}

PUBLIC int dprintf(int fd, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = OWN_FD(fd) ? REAL(vdprintf)(fd, fmt, ap)
			     : format_to(fd, fmt, ap);
	va_end(ap);
	return ret;
}

/* The fortified forms: the C library's check of the buffer first. */
PUBLIC int __vdprintf_chk(int fd, int flag, const char *fmt, va_list ap)
{
	if (OWN_FD(fd))
		return REAL(vdprintf_chk)(fd, flag, fmt, ap);
	return format_to(fd, fmt, ap);
}

PUBLIC int __dprintf_chk(int fd, int flag, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = OWN_FD(fd) ? REAL(vdprintf_chk)(fd, flag, fmt, ap)
			     : format_to(fd, fmt, ap);
	va_end(ap);
	return ret;
}

PUBLIC ssize_t __read_chk(int fd, void *buf, size_t count, size_t size)
{
	if (OWN_FD(fd) || count > size)
		return REAL(read_chk)(fd, buf, count, size);
	return module_read(fd, buf, count);
}

PUBLIC ssize_t __pread_chk(int fd, void *buf, size_t count, off_t offset,
			   size_t size)
{
	if (OWN_FD(fd) || count > size)
		return REAL(pread_chk)(fd, buf, count, offset, size);
	return pread(fd, buf, count, offset);
}

PUBLIC ssize_t __pread64_chk(int fd, void *buf, size_t count, off64_t offset,
			     size_t size)
{
	if (OWN_FD(fd) || count > size)
		return REAL(pread64_chk)(fd, buf, count, offset, size);
	return pread64(fd, buf, count, offset);
}

} /* extern "C" */
