/* Packets and the descriptors beside them.  No allocation: a process
 * sends and receives from inside a signal handler as well. */
#include "wire.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

/* The C library's own poll under its second name, which no wrapper of a
 * program's calls takes: the hello's wait is never a program's poll. */
extern "C" int __poll(struct pollfd *fds, nfds_t n, int timeout);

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

int join(const char *path, uint32_t role, int min_fd)
{
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	size_t len = strlen(path);
	if (len >= sizeof(addr.sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	memcpy(addr.sun_path, path, len + 1);
	int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (s < 0)
		return -1;
	if (min_fd > 0 && s < min_fd) {
		int high = fcntl(s, F_DUPFD_CLOEXEC, min_fd);
		if (high >= 0) {
			close(s);
			s = high;
		}
	}
	/* A full backlog makes connect wait: as long as the hello may. */
	struct timeval limit = { hello_timeout_ms / 1000,
				 (hello_timeout_ms % 1000) * 1000 };
	struct timeval none = { 0, 0 };
	setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
	int r;
	do
		r = connect(s, (struct sockaddr *)&addr, sizeof(addr));
	while (r < 0 && errno == EINTR);
	int err = r < 0 ? (errno == EAGAIN ? ETIMEDOUT : errno) : 0;
	struct ucred peer = {};
	socklen_t peer_len = sizeof(peer);
	if (!err &&
	    (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 ||
	     peer.uid != geteuid()))
		err = EACCES;
	hello h = { { OP_HELLO, 0 }, protocol, role };
	if (!err && send_packet(s, &h, sizeof(h)) < 0)
		err = errno == EAGAIN ? ETIMEDOUT : errno;
	if (!err) {
		struct pollfd p = { s, POLLIN, 0 };
		int n;
		do
			n = __poll(&p, 1, hello_timeout_ms);
		while (n < 0 && errno == EINTR);
		if (n == 0)
			err = ETIMEDOUT;
	}
	hello_reply hr;
	if (!err) {
		ssize_t n = recv_packet(s, &hr, sizeof(hr));
		if (n != (ssize_t)sizeof(hr))
			err = n < 0 ? errno : ECONNREFUSED;
		else if (hr.result != 0)
			err = EPROTO;
	}
	if (!err)
		setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
	if (err) {
		close(s);
		errno = err;
		return -1;
	}
	return s;
}

} /* namespace wire */
