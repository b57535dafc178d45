/*
 * Waiting on the machine's files: poll, ppoll and epoll.  The module's
 * nodes have no poll of their own, so the kernel answers for them as it
 * does for any such file: always ready to read and to write (its
 * DEFAULT_POLLMASK, masked by what was asked, never a hangup), and not
 * to be watched by an epoll (EPERM).  The pipe or socket that carries
 * the file is never waited on: its hangup is the machine's business.
 */
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/epoll.h>

#include "client.h"
#include "fd_marks.h"
#include "real_libc.h"

using namespace preload;

namespace
{

constexpr short default_pollmask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;

/* The entries a call can take aside: more than that go to the system
 * as they are. */
constexpr nfds_t most_entries = 4096;

/* poll's answer with the machine's entries answered here and the rest
 * by wait(ready), which waits only when ready is 0. */
template <typename Wait> int poll_nodes(struct pollfd *fds, nfds_t n, Wait wait)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_files() || n > most_entries, 1))
		return wait(0);
	uint64_t aside[most_entries / 64] = {};
	int ready = 0;
	bool any = false;
	for (nfds_t i = 0; i < n; i++) {
		struct pollfd p;
		if (!client::read_memory(&p, &fds[i], sizeof(p)))
			return wait(0); /* the system's EFAULT */
		if (p.fd < 0 || !client::marked(p.fd))
			continue;
		struct stat st;
		node_table::file_info f;
		node_table::node_info node;
		if (!client::module_fd(p.fd, &st, &f, &node))
			continue;
		aside[i / 64] |= (uint64_t)1 << (i % 64);
		any = true;
		if (p.events & default_pollmask)
			ready++;
	}
	if (!any)
		return wait(0);
	/* Taken aside as negative numbers, which the system skips. */
	for (nfds_t i = 0; i < n; i++)
		if (aside[i / 64] >> (i % 64) & 1)
			fds[i].fd = -1 - fds[i].fd;
	int saved = errno;
	int r = wait(ready);
	int err = errno;
	for (nfds_t i = 0; i < n; i++) {
		if (!(aside[i / 64] >> (i % 64) & 1))
			continue;
		fds[i].fd = -1 - fds[i].fd;
		fds[i].revents = (short)(fds[i].events & default_pollmask);
	}
	if (r < 0) {
		if (!ready) {
			errno = err;
			return r;
		}
		r = 0;
	}
	errno = saved;
	return r + ready;
}

} /* namespace */

extern "C" {

PUBLIC int poll(struct pollfd *fds, nfds_t n, int timeout)
{
	return poll_nodes(fds, n, [&](int ready) {
		return REAL(poll)(fds, n, ready ? 0 : timeout);
	});
}

PUBLIC int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t size)
{
	if (size / sizeof(*fds) < n)
		__builtin_trap();
	return poll(fds, n, timeout);
}

PUBLIC int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
		 const sigset_t *mask)
{
	return poll_nodes(fds, n, [&](int ready) {
		static const struct timespec now = { 0, 0 };
		return REAL(ppoll)(fds, n, ready ? &now : timeout, mask);
	});
}

PUBLIC int __ppoll_chk(struct pollfd *fds, nfds_t n,
		       const struct timespec *timeout, const sigset_t *mask,
		       size_t size)
{
	if (size / sizeof(*fds) < n)
		__builtin_trap();
	return ppoll(fds, n, timeout, mask);
}

PUBLIC int epoll_ctl(int epfd, int op, int fd,
		     struct epoll_event *event) noexcept
{
	if (op == EPOLL_CTL_ADD && client::marked(fd)) {
		struct stat st;
		node_table::file_info f;
		node_table::node_info node;
		if (client::module_fd(fd, &st, &f, &node)) {
			errno = EPERM;
			return -1;
		}
	}
	return REAL(epoll_ctl)(epfd, op, fd, event);
}

} /* extern "C" */
