/* The machine's --log file, written by a thread that follows the log. */
#include "log_follower.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <unistd.h>

#include "media_host.h"
#include "session.h"

namespace log_follower
{

namespace
{

struct follower {
	int fd = -1;
	std::thread thread;
	/* Bumped by each completed line and by stop: what the thread
	 * sleeps on. */
	std::atomic<uint32_t> wakes{ 0 };
	std::atomic<bool> stopping{ false };
	uint64_t next = 0; /* the thread's own */
};

follower &self()
{
	static follower *f = new follower();
	return *f;
}

/* Inside the printk, with the log held: a wake and nothing more. */
void line_done(int, const char *, uint64_t)
{
	follower &f = self();
	f.wakes.fetch_add(1, std::memory_order_release);
	f.wakes.notify_one();
}

void write_all(int fd, const std::string &text)
{
	const char *p = text.data();
	size_t left = text.size();
	while (left > 0) {
		ssize_t n = write(fd, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		p += n;
		left -= (size_t)n;
	}
}

/* Every completed line not written yet, in the simulator's dmesg form,
 * one write each. */
void drain(follower &f)
{
	sim::log_record line;
	while (sim::read_log_line(f.next, line) && line.entry.complete) {
		if (line.entry.seq > f.next)
			write_all(
				f.fd,
				"(" + std::to_string(line.entry.seq - f.next) +
					" log lines lost: the log kept the "
					"newest while this file fell "
					"behind)\n");
		write_all(f.fd, sim::log_stamp(line.entry.ns) +
					sim::log_line_text(line.entry.level,
							   line.text) +
					"\n");
		f.next = line.entry.seq + 1;
	}
}

void follow()
{
	follower &f = self();
	for (;;) {
		uint32_t seen = f.wakes.load(std::memory_order_acquire);
		bool last = f.stopping.load(std::memory_order_acquire);
		drain(f);
		if (last)
			return;
		f.wakes.wait(seen, std::memory_order_acquire);
	}
}

} /* namespace */

void start(int fd)
{
	follower &f = self();
	f.fd = fd;
	f.stopping.store(false);
	f.next = host_log_first();
	host_log_watch(line_done);
	f.thread = std::thread(follow);
}

void stop()
{
	follower &f = self();
	if (!f.thread.joinable())
		return;
	f.stopping.store(true, std::memory_order_release);
	f.wakes.fetch_add(1, std::memory_order_release);
	f.wakes.notify_one();
	f.thread.join();
	host_log_watch(nullptr);
	close(f.fd);
	f.fd = -1;
}

} /* namespace log_follower */
