/* Signals and deaths of the programs whose calls the machine runs. */
#include "call_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "media_host.h"
#include "wire.h"

namespace call_signals
{

namespace
{

int epoll_fd = -1;

/* The calls the watcher listens to, by id. */
std::mutex calls_lock;
std::map<uint64_t, std::weak_ptr<call>> calls;
std::atomic<uint64_t> next_id{ 1 };

/* The call the calling thread runs, or null. */
thread_local std::shared_ptr<call> current;

pid_t thread_id()
{
	return (pid_t)syscall(SYS_gettid);
}

/* The watcher listens for the next packet or the close; reading held. */
void arm_locked(call &c, int op)
{
	struct epoll_event e = {};
	e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
	e.data.u64 = c.id;
	epoll_ctl(epoll_fd, op, c.sock, &e);
}

/* A program's note: its number, or one that interrupts, never the fatal
 * one (which only the program's end says). */
int signal_of(const wire::signal_note &n)
{
	return n.sig > 0 && n.sig < 65 && n.sig != SIGKILL ? n.sig : SIGINT;
}

void take_signal(const call &c, const wire::signal_note &n)
{
	host_signal(c.tid, signal_of(n));
}

/* What waits on the socket while the call sleeps: its signals taken,
 * the watcher armed again once none is left.  A packet of another kind
 * is an exchange's, left to it (which arms the watcher after).  Reading
 * held. */
void take_waiting_locked(call &c)
{
	for (;;) {
		wire::signal_note n;
		ssize_t got =
			recv(c.sock, &n, sizeof(n), MSG_PEEK | MSG_DONTWAIT);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			arm_locked(c, EPOLL_CTL_MOD);
			return;
		}
		if (got == 0 || got < 0) {
			/* The program has gone: killed, as its task is. */
			host_signal(c.tid, SIGKILL);
			return;
		}
		if (!is_signal(&n, (size_t)got))
			return;
		recv(c.sock, &n, sizeof(n), MSG_DONTWAIT);
		take_signal(c, n);
	}
}

void watch()
{
	struct epoll_event events[32];
	for (;;) {
		int n = epoll_wait(epoll_fd, events, 32, -1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return;
		for (int i = 0; i < n; i++) {
			/* Copied out: the event's fields are packed. */
			const uint64_t id = events[i].data.u64;
			const uint32_t what = events[i].events;
			std::shared_ptr<call> c;
			{
				std::lock_guard<std::mutex> hold(calls_lock);
				auto it = calls.find(id);
				if (it != calls.end())
					c = it->second.lock();
			}
			if (!c)
				continue;
			std::unique_lock<std::mutex> r(c->reading,
						       std::try_to_lock);
			/* An exchange reads: it takes what came, and arms the
			 * watcher again after. */
			if (!r.owns_lock() || !c->running || !c->watched)
				continue;
			if (what & (EPOLLHUP | EPOLLERR)) {
				host_signal(c->tid, SIGKILL);
				continue;
			}
			take_waiting_locked(*c);
		}
	}
}

} /* namespace */

call::call(int s) : sock(s), id(next_id++) {}

bool start()
{
	epoll_fd = epoll_create1(EPOLL_CLOEXEC);
	if (epoll_fd < 0)
		return false;
	try {
		std::thread(watch).detach();
	} catch (const std::exception &) {
		return false;
	}
	return true;
}

void begin(const std::shared_ptr<call> &c)
{
	std::lock_guard<std::mutex> r(c->reading);
	c->running = true;
	c->tid = thread_id();
	current = c;
}

void end(const std::shared_ptr<call> &c)
{
	{
		std::lock_guard<std::mutex> r(c->reading);
		if (c->watched) {
			epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->sock, nullptr);
			std::lock_guard<std::mutex> hold(calls_lock);
			calls.erase(c->id);
		}
		c->watched = false;
		c->running = false;
	}
	current.reset();
	/* What came after the call's end is for no call: the task's next
	 * call, another program's, starts with none. */
	host_signal_clear();
}

void on_sleep()
{
	call *c = current.get();
	if (!c)
		return;
	std::lock_guard<std::mutex> r(c->reading);
	if (c->watched || !c->running)
		return;
	{
		std::lock_guard<std::mutex> hold(calls_lock);
		calls[c->id] = current;
	}
	c->watched = true;
	arm_locked(*c, EPOLL_CTL_ADD);
}

exchange::exchange()
{
	if (current)
		current->reading.lock();
}

exchange::~exchange()
{
	if (!current)
		return;
	/* A packet that came meanwhile was this exchange's to read; the
	 * watcher listens for the next. */
	if (current->watched)
		arm_locked(*current, EPOLL_CTL_MOD);
	current->reading.unlock();
}

ssize_t recv_in_call(int sock, void *buf, size_t cap)
{
	for (;;) {
		ssize_t n = wire::recv_packet(sock, buf, cap);
		if (n <= 0 || !is_signal(buf, (size_t)n))
			return n;
		wire::signal_note note;
		memcpy(&note, buf, sizeof(note));
		host_signal(thread_id(), signal_of(note));
	}
}

bool is_signal(const void *packet, size_t len)
{
	wire::header h;
	if (len != sizeof(wire::signal_note))
		return false;
	memcpy(&h, packet, sizeof(h));
	return h.op == wire::OP_SIGNAL;
}

} /* namespace call_signals */
