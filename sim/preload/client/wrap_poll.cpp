/*
 * Waiting on the machine's files: poll, ppoll, select, pselect and
 * epoll.  The module's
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
#include <sys/select.h>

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

/* select's answer with the machine's descriptors answered here, in the
 * sets they were asked in (ready to read, to write, never an exception),
 * and the rest by wait(ready, r, w, e), on copies without them, which
 * waits only when ready is 0. */
template <typename Wait>
int select_nodes(int nfds, fd_set *r, fd_set *w, fd_set *e, Wait wait)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(
		    !t || !t->has_files() || nfds <= 0 || nfds > FD_SETSIZE, 1))
		return wait(0, r, w, e);
	/* The bytes of each set the kernel reads: nfds bits' worth. */
	size_t bytes = ((size_t)nfds + 63) / 64 * 8;
	fd_set sets[3], mine[3];
	fd_set *given[3] = { r, w, e };
	for (int k = 0; k < 3; k++) {
		FD_ZERO(&sets[k]);
		FD_ZERO(&mine[k]);
		if (given[k] && !client::read_memory(&sets[k], given[k], bytes))
			return wait(0, r, w, e); /* the system's EFAULT */
	}
	bool any = false;
	int ready = 0;
	for (int fd = 0; fd < nfds; fd++) {
		bool asked = FD_ISSET(fd, &sets[0]) || FD_ISSET(fd, &sets[1]) ||
			     FD_ISSET(fd, &sets[2]);
		if (!asked || !client::marked(fd))
			continue;
		struct stat st;
		node_table::file_info f;
		node_table::node_info node;
		if (!client::module_fd(fd, &st, &f, &node))
			continue;
		any = true;
		for (int k = 0; k < 3; k++) {
			if (!FD_ISSET(fd, &sets[k]))
				continue;
			FD_CLR(fd, &sets[k]);
			if (k < 2) {
				FD_SET(fd, &mine[k]);
				ready++;
			}
		}
	}
	if (!any)
		return wait(0, r, w, e);
	int saved = errno;
	int n = wait(ready, r ? &sets[0] : nullptr, w ? &sets[1] : nullptr,
		     e ? &sets[2] : nullptr);
	if (n < 0 && !ready)
		return n;
	if (n < 0) {
		/* Nothing of the system's is ready. */
		n = 0;
		for (int k = 0; k < 3; k++)
			FD_ZERO(&sets[k]);
	}
	for (int k = 0; k < 3; k++) {
		if (!given[k])
			continue;
		for (int fd = 0; fd < nfds; fd++)
			if (FD_ISSET(fd, &mine[k]))
				FD_SET(fd, &sets[k]);
		if (client::copy_out(given[k], &sets[k], bytes) != 0) {
			errno = EFAULT;
			return -1;
		}
	}
	errno = saved;
	return n + ready;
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

PUBLIC int select(int nfds, fd_set *r, fd_set *w, fd_set *e,
		  struct timeval *timeout)
{
	return select_nodes(nfds, r, w, e,
			    [&](int ready, fd_set *rs, fd_set *ws, fd_set *es) {
				    struct timeval now = { 0, 0 };
				    return REAL(select)(nfds, rs, ws, es,
							ready ? &now : timeout);
			    });
}

PUBLIC int pselect(int nfds, fd_set *r, fd_set *w, fd_set *e,
		   const struct timespec *timeout, const sigset_t *mask)
{
	return select_nodes(nfds, r, w, e,
			    [&](int ready, fd_set *rs, fd_set *ws, fd_set *es) {
				    static const struct timespec now = { 0, 0 };
				    return REAL(pselect)(nfds, rs, ws, es,
							 ready ? &now : timeout,
							 mask);
			    });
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
