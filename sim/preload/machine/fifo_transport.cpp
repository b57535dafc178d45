/* A read-only descriptor: the read end of a named pipe. */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transport.h"

namespace machine_files
{

namespace
{

class fifo final : public transport
{
public:
	explicit fifo(const transport_context &ctx) : ctx_(ctx) {}

	int make(int flags) override
	{
		std::string path =
			ctx_.dir + "/pipe." + std::to_string((*ctx_.fifos)++);
		unlink(path.c_str());
		if (mkfifo(path.c_str(), 0600) != 0)
			return -errno;
		int client = -1, err = 0;
		/* The machine's own read end, through which what waits in
		 * the pipe is seen (and emptied at a seek), and its write
		 * end, which makes the process's open not wait. */
		read_fd_ =
			open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		feed_fd_ =
			open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		if (read_fd_ < 0 || feed_fd_ < 0)
			err = -errno;
		if (!err) {
			client = open(path.c_str(),
				      O_RDONLY | O_CLOEXEC |
					      (flags & O_NONBLOCK));
			watch_ =
				inotify_add_watch(ctx_.inotify_fd, path.c_str(),
						  IN_CLOSE_NOWRITE);
			if (client < 0 || watch_ < 0)
				err = -errno;
		}
		unlink(path.c_str());
		if (err && client >= 0)
			close(client);
		return err ? err : client;
	}

	void watch(uint64_t id) override
	{
		id_ = id;
		if (feed_fd_ >= 0)
			watch_end(ctx_, feed_fd_, EPOLLOUT, id_);
	}

	int close_watch() const override { return watch_; }

	bool feeding() const override { return feed_fd_ >= 0; }

	long feed(const char *bytes, size_t len) override
	{
		for (;;) {
			ssize_t n = write(feed_fd_, bytes, len);
			if (n > 0)
				return (long)n;
			if (n < 0 && errno == EINTR)
				continue;
			return n < 0 && errno == EAGAIN ? 0 : -1;
		}
	}

	void end_feed() override
	{
		if (feed_fd_ >= 0)
			close(feed_fd_);
		feed_fd_ = -1;
	}

	/* Its only writer is the machine. */
	bool
	take_writes(const std::function<void(const char *, size_t)> &) override
	{
		return true;
	}

	bool pending(const std::function<bool(uint32_t *)> &,
		     int64_t *bytes) override
	{
		int n = 0;
		*bytes = ioctl(read_fd_, FIONREAD, &n) == 0 ? n : 0;
		return true;
	}

	bool restart(int64_t, uint32_t *discard) override
	{
		*discard = 0;
		char scrap[4096];
		while (read(read_fd_, scrap, sizeof(scrap)) > 0)
			;
		if (feed_fd_ < 0 && read_fd_ >= 0) {
			/* The pipe is opened for writing again through the
			 * machine's own read end. */
			char path[64];
			snprintf(path, sizeof(path), "/proc/self/fd/%d",
				 read_fd_);
			feed_fd_ =
				open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
			if (feed_fd_ >= 0)
				watch_end(ctx_, feed_fd_, EPOLLOUT, id_);
		}
		return true;
	}

	void close_ends() override
	{
		if (watch_ >= 0)
			inotify_rm_watch(ctx_.inotify_fd, watch_);
		watch_ = -1;
		end_feed();
		if (read_fd_ >= 0)
			close(read_fd_);
		read_fd_ = -1;
	}

private:
	const transport_context &ctx_;
	uint64_t id_ = 0;
	int read_fd_ = -1;
	int feed_fd_ = -1;
	int watch_ = -1;
};

} /* namespace */

std::unique_ptr<transport> fifo_transport(const transport_context &ctx)
{
	return std::make_unique<fifo>(ctx);
}

} /* namespace machine_files */
