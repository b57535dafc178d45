/* A write-only descriptor: the write end of a packet pipe, so that each
 * write of the process's is one write of the module's. */
#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "transport.h"

namespace machine_files
{

namespace
{

class packet final : public transport
{
public:
	explicit packet(const transport_context &ctx) : ctx_(ctx) {}

	int make(int flags) override
	{
		int p[2];
		if (pipe2(p, O_DIRECT | O_CLOEXEC) != 0)
			return -errno;
		set_nonblocking(p[0], true);
		set_nonblocking(p[1], flags & O_NONBLOCK);
		ends_.push_back(p[0]);
		return p[1];
	}

	void watch(uint64_t id) override
	{
		watch_end(ctx_, ends_.front(), EPOLLIN, id);
	}

	/* Its position is the module's own: a seek goes to it. */
	bool carries_content() const override { return false; }
	bool feeding() const override { return false; }
	long feed(const char *, size_t) override { return -1; }
	void end_feed() override {}

	bool take_writes(
		const std::function<void(const char *, size_t)> &take) override
	{
		int none = -1;
		return take_from_ends(ends_, &none, take);
	}

	bool pending(const std::function<bool(uint32_t *)> &,
		     int64_t *bytes) override
	{
		*bytes = 0;
		return true;
	}

	bool restart(int64_t, uint32_t *discard) override
	{
		*discard = 0;
		return true;
	}

	void close_ends() override
	{
		for (int fd : ends_)
			close(fd);
		ends_.clear();
	}

private:
	const transport_context &ctx_;
	std::vector<int> ends_;
};

} /* namespace */

std::unique_ptr<transport> packet_transport(const transport_context &ctx)
{
	return std::make_unique<packet>(ctx);
}

} /* namespace machine_files */
