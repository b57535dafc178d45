/*
 * The calls that make one descriptor from another, or receive one: the
 * new descriptor is marked when the old one was (fd_marks.h), so that
 * the machine's file it may hold is asked about.  Nothing else changes:
 * the system makes the descriptor.  F_GETFL on the machine's file says
 * what the kernel keeps for the node's open; F_SETFL's O_NONBLOCK
 * reaches the driver's f_flags too, as the kernel's setfl changes the
 * one open file that the driver and every descriptor of it share.
 */
#include <cstdarg>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client.h"
#include "fd_marks.h"
#include "real_libc.h"
#include "wrap_fasync.h"

using namespace preload;

namespace
{

/* The status flags of the machine's file as the kernel keeps them for a
 * node's open: none of the pipe's O_DIRECT (an open of a node with it
 * fails), and, where the kernel forces it on every open, O_LARGEFILE. */
#if defined(__x86_64__)
constexpr int forced_largefile = 0100000;
#elif defined(__aarch64__)
constexpr int forced_largefile = 0400000;
#else
constexpr int forced_largefile = 0;
#endif

int file_flags(int fd, int r)
{
	if (r < 0)
		return r;
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	if (!client::module_fd(fd, &st, &f, &n))
		return r;
	return (r & ~O_DIRECT) | forced_largefile | wrap_fasync::flag(st);
}

/* F_SETFL, F_SETOWN and F_SETSIG on a node reach its driver. */
bool async_command(int fd, int cmd, void *arg, int *r)
{
	if (cmd != F_SETFL && cmd != F_SETOWN && cmd != F_SETSIG)
		return false;
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	if (!client::marked(fd) || !client::module_fd(fd, &st, &f, &n))
		return false;
	return wrap_fasync::set(fd, st, cmd, (long)(intptr_t)arg, r);
}

/* After the system's F_SETFL on fd succeeded: the module's file takes
 * the same O_NONBLOCK (the kernel's FIONBIO does just that). */
int set_flags(int fd, int r, long flags)
{
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	if (r < 0 || !client::module_fd(fd, &st, &f, &n))
		return r;
	int on = (flags & O_NONBLOCK) != 0;
	client::call c = {};
	c.op = wire::OP_IOCTL;
	c.st = &st;
	c.fd = fd;
	c.arg = (uintptr_t)&on;
	c.cmd = FIONBIO;
	c.window_addr = (uintptr_t)&on;
	c.window_len = sizeof(on);
	return client::run_call(c) < 0 ? -1 : r;
}

int carry(int from, int to)
{
	if (to >= 0 && client::marked(from))
		client::mark(to);
	return to;
}

/* Every descriptor a message brought. */
void mark_received(const struct msghdr *msg)
{
	if (!msg->msg_control || msg->msg_controllen < sizeof(struct cmsghdr))
		return;
	for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c;
	     c = CMSG_NXTHDR(const_cast<struct msghdr *>(msg), c)) {
		if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
			continue;
		size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
		for (size_t i = 0; i < n; i++) {
			int fd;
			__builtin_memcpy(&fd, CMSG_DATA(c) + i * sizeof(int),
					 sizeof(int));
			client::mark(fd);
		}
	}
}

/* A descriptor put in the place of to: a connection there is the
 * program's number from then on.  (One that the call cannot replace,
 * from a bad fd, stays the connection.) */
void replaced(int fd, int to)
{
	if (fd != to && client::connection_number(to) &&
	    REAL(fcntl)(fd, F_GETFD) >= 0)
		client::numbers_released((unsigned)to, (unsigned)to);
}

} /* namespace */

extern "C" {

PUBLIC int dup(int fd) noexcept
{
	return carry(fd, REAL(dup)(fd));
}

PUBLIC int dup2(int fd, int to) noexcept
{
	replaced(fd, to);
	return carry(fd, REAL(dup2)(fd, to));
}

PUBLIC int dup3(int fd, int to, int flags) noexcept
{
	replaced(fd, to);
	return carry(fd, REAL(dup3)(fd, to, flags));
}

PUBLIC int fcntl(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	int r;
	if (async_command(fd, cmd, arg, &r))
		return cmd == F_SETFL ? set_flags(fd, r, (long)(intptr_t)arg)
				      : r;
	r = REAL(fcntl)(fd, cmd, arg);
	if (cmd == F_GETFL)
		return file_flags(fd, r);
	if (cmd == F_SETFL)
		return set_flags(fd, r, (long)(intptr_t)arg);
	return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC ? carry(fd, r) : r;
}

PUBLIC int fcntl64(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	int r;
	if (async_command(fd, cmd, arg, &r))
		return cmd == F_SETFL ? set_flags(fd, r, (long)(intptr_t)arg)
				      : r;
	r = REAL(fcntl64)(fd, cmd, arg);
	if (cmd == F_GETFL)
		return file_flags(fd, r);
	if (cmd == F_SETFL)
		return set_flags(fd, r, (long)(intptr_t)arg);
	return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC ? carry(fd, r) : r;
}

PUBLIC ssize_t recvmsg(int fd, struct msghdr *msg, int flags)
{
	ssize_t r = REAL(recvmsg)(fd, msg, flags);
	if (r >= 0)
		mark_received(msg);
	return r;
}

PUBLIC int recvmmsg(int fd, struct mmsghdr *msgs, unsigned int n, int flags,
		    struct timespec *timeout)
{
	int r = REAL(recvmmsg)(fd, msgs, n, flags, timeout);
	for (int i = 0; i < r; i++)
		mark_received(&msgs[i].msg_hdr);
	return r;
}

} /* extern "C" */
