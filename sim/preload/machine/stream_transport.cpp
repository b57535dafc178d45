/* A descriptor for reading and writing: a stream socket, the content one
 * way and the writes the other. */
#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport.h"

namespace machine_files
{

namespace
{

class stream final : public transport
{
public:
	explicit stream(const transport_context &ctx) : ctx_(ctx) {}

	int make(int flags) override
	{
		int sv[2];
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
			return -errno;
		set_nonblocking(sv[0], true);
		set_nonblocking(sv[1], flags & O_NONBLOCK);
		ends_.push_back(sv[0]);
		feed_fd_ = sv[0];
		return sv[1];
	}

	void watch(uint64_t id) override
	{
		id_ = id;
		watch_end(ctx_, ends_.front(), EPOLLIN | EPOLLOUT, id_);
	}

	bool feeding() const override { return feed_fd_ >= 0 && !shut_; }

	long feed(const char *bytes, size_t len) override
	{
		for (;;) {
			ssize_t n = send(feed_fd_, bytes, len,
					 MSG_DONTWAIT | MSG_NOSIGNAL);
			if (n > 0)
				return (long)n;
			if (n < 0 && errno == EINTR)
				continue;
			return n < 0 && errno == EAGAIN ? 0 : -1;
		}
	}

	void end_feed() override
	{
		if (feed_fd_ >= 0 && !shut_)
			shutdown(feed_fd_, SHUT_WR);
		shut_ = true;
	}

	bool take_writes(
		const std::function<void(const char *, size_t)> &take) override
	{
		return take_from_ends(ends_, &feed_fd_, take);
	}

	/* Only the process can tell what waits in its socket. */
	bool unread_by_process() const override { return true; }

	bool pending(const std::function<bool(uint32_t *)> &unread,
		     int64_t *bytes) override
	{
		uint32_t n = 0;
		if (!unread(&n))
			return false;
		*bytes = n;
		return true;
	}

	/* A socket whose sending side was shut takes no more: the reads
	 * after a seek are the module's, at the one position of the file
	 * that every descriptor of it shares (the process's descriptor is
	 * never replaced: a dup or a forked child holds the same one). */
	bool reads_by_call() const override { return shut_; }

	bool restart(int64_t pending, uint32_t *discard) override
	{
		*discard = (uint32_t)pending;
		return feeding();
	}

	void close_ends() override
	{
		for (int fd : ends_)
			close(fd);
		ends_.clear();
		feed_fd_ = -1;
	}

private:
	const transport_context &ctx_;
	uint64_t id_ = 0;
	/* Where the processes' writes arrive. */
	std::vector<int> ends_;
	/* Where the content goes. */
	int feed_fd_ = -1;
	bool shut_ = false; /* its sending side was shut at the end */
};

} /* namespace */

std::unique_ptr<transport> stream_transport(const transport_context &ctx)
{
	return std::make_unique<stream>(ctx);
}

} /* namespace machine_files */
