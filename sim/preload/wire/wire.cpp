/* Packets and the descriptors beside them.  No allocation: a process
 * sends and receives from inside a signal handler as well. */
#include "wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace wire
{

namespace
{

ssize_t send_iov(int sock, struct iovec *iov, int n, int fd)
{
	struct msghdr msg = {};
	union {
		char buf[CMSG_SPACE(sizeof(int))];
		struct cmsghdr align;
	} control;
	msg.msg_iov = iov;
	msg.msg_iovlen = (size_t)n;
	if (fd >= 0) {
		memset(&control, 0, sizeof(control));
		msg.msg_control = control.buf;
		msg.msg_controllen = sizeof(control.buf);
		struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(c), &fd, sizeof(int));
	}
	ssize_t r;
	do
		r = sendmsg(sock, &msg, MSG_NOSIGNAL);
	while (r < 0 && errno == EINTR);
	return r;
}

} /* namespace */

ssize_t send_packet(int sock, const void *data, size_t len, int fd)
{
	struct iovec iov = { const_cast<void *>(data), len };
	return send_iov(sock, &iov, 1, fd);
}

ssize_t send_packet2(int sock, const void *a, size_t alen, const void *b,
		     size_t blen, int fd)
{
	struct iovec iov[2] = { { const_cast<void *>(a), alen },
				{ const_cast<void *>(b), blen } };
	return send_iov(sock, iov, blen ? 2 : 1, fd);
}

ssize_t recv_packet(int sock, void *buf, size_t cap, int *fd, bool cloexec)
{
	struct iovec iov = { buf, cap };
	struct msghdr msg = {};
	union {
		char buf[CMSG_SPACE(sizeof(int) * 4)];
		struct cmsghdr align;
	} control;
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control.buf;
	msg.msg_controllen = sizeof(control.buf);
	if (fd)
		*fd = -1;
	ssize_t r;
	do
		r = recvmsg(sock, &msg, cloexec ? MSG_CMSG_CLOEXEC : 0);
	while (r < 0 && errno == EINTR);
	if (r < 0)
		return r;
	/* Descriptors that came: the first is the caller's, any other (or
	 * all, when the caller takes none) closed, never leaked. */
	for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c;
	     c = CMSG_NXTHDR(&msg, c)) {
		if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
			continue;
		size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
		for (size_t i = 0; i < n; i++) {
			int got;
			memcpy(&got, CMSG_DATA(c) + i * sizeof(int),
			       sizeof(int));
			if (fd && *fd < 0)
				*fd = got;
			else
				close(got);
		}
	}
	if (msg.msg_flags & MSG_TRUNC) {
		if (fd && *fd >= 0) {
			close(*fd);
			*fd = -1;
		}
		errno = EMSGSIZE;
		return -1;
	}
	/* A descriptor that came and could not be taken (the receiver has
	 * as many as it may). */
	if ((msg.msg_flags & MSG_CTRUNC) && fd && *fd < 0)
		*fd = -2;
	return r;
}

} /* namespace wire */
