/* The watches of processes waiting on a driver's poll. */
#include "poll_watches.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media_host.h"

namespace poll_watches
{

namespace
{

const int in_events = POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND;
const int out_events = POLLOUT | POLLWRNORM | POLLWRBAND;

struct watch {
	kx::host_mutex lock;
	uint64_t number = 0;
	uint64_t file = 0; /* the open file's id */
	bool level = false;
	/* Made before the watch is shared, changed under lock only (a
	 * wake-up reads fill with no lock: the watch's end waits for
	 * it). */
	struct host_poll_watch *kit = nullptr;
	/* Once: the pipe's write end.  Level: the pair's other end, and
	 * the machine's copy of the process's end. */
	int fill = -1;
	int copy = -1;
	std::atomic<bool> woken{ false };
	/* Level only: the wake-ups so far, and those the end was set
	 * after. */
	std::atomic<uint64_t> wakes{ 0 };
	uint64_t wakes_seen GUARDED_BY(lock) = 0;
	uint32_t events GUARDED_BY(lock) = 0;
	bool readable GUARDED_BY(lock) = false;
	bool writable GUARDED_BY(lock) = true;
	bool hung GUARDED_BY(lock) = false;
};

struct watches_state {
	kx::host_mutex lock;
	std::map<uint64_t, std::shared_ptr<watch>> all GUARDED_BY(lock);
	uint64_t next GUARDED_BY(lock) = 1;
	/* The thread's: the pipes' write ends (their reader's close) and
	 * the wake-ups of level watches. */
	int epoll_fd = -1;
	int woken_fd = -1;
};

watches_state &self()
{
	static watches_state *s = new watches_state();
	return *s;
}

/* In the waker's thread, under the queue's lock: notes only, and the
 * watches' thread asks the mask. */
void woken(void *arg)
{
	auto *w = static_cast<watch *>(arg);
	w->wakes++;
	w->woken = true;
	uint64_t one = 1;
	ssize_t n = write(self().woken_fd, &one, sizeof(one));
	(void)n; /* a counter at its top is readable already */
}

void drain(int fd)
{
	char buf[4096];
	while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
	}
}

/* The process's end made unwritable: the machine's copy of it sends
 * until its send buffer is full. */
void fill_up(int fd)
{
	static const char zeros[4096] = {};
	while (send(fd, zeros, sizeof(zeros), MSG_DONTWAIT | MSG_NOSIGNAL) >
	       0) {
	}
}

/* The process's end made to show the driver's mask.  A wake-up since
 * the last setting adds a byte to a readable end (an edge for an
 * edge-triggered epoll), once, whoever sets it first after the wake-up;
 * so does a re-arming (again). */
void level_locked(watch &w, bool again) REQUIRES(w.lock)
{
	if (!w.kit)
		return; /* ended */
	uint64_t wakes = w.wakes.load();
	bool wake = again || wakes != w.wakes_seen;
	w.wakes_seen = wakes;
	int mask = host_poll_watch_mask(w.kit);
	if (mask < 0)
		mask = POLLERR;
	bool in = (mask & in_events & (int)w.events) != 0;
	bool out = (mask & out_events & (int)w.events) != 0;
	if ((mask & (POLLHUP | POLLERR)) && !w.hung) {
		/* For good, as a device's hangup usually is.  Both ways
		 * shut: the process's end reports a hangup.  Closed with
		 * bytes it sent unread: a reset, an error too. */
		if (mask & POLLERR) {
			fill_up(w.copy);
			close(w.fill);
			w.fill = -1;
		} else {
			shutdown(w.fill, SHUT_RDWR);
		}
		w.hung = true;
	}
	if (w.hung)
		return;
	if (in && (!w.readable || wake)) {
		char b = 0;
		send(w.fill, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
	} else if (!in && w.readable) {
		drain(w.copy);
	}
	w.readable = in;
	if (out && !w.writable)
		drain(w.fill);
	else if (!out && w.writable)
		fill_up(w.copy);
	w.writable = out;
}

/* Under its lock: a level watch may be set on another thread. */
void end_watch(const std::shared_ptr<watch> &w)
{
	kx::host_lock hold(w->lock);
	host_poll_watch_end(w->kit);
	w->kit = nullptr;
	/* No wake-up reaches it now: its descriptors can go. */
	if (!w->level)
		epoll_ctl(self().epoll_fd, EPOLL_CTL_DEL, w->fill, nullptr);
	if (w->fill >= 0)
		close(w->fill);
	if (w->copy >= 0)
		close(w->copy);
	w->fill = w->copy = -1;
}

std::shared_ptr<watch> take(uint64_t number, uint64_t file)
{
	watches_state &s = self();
	kx::host_lock hold(s.lock);
	auto it = s.all.find(number);
	if (it == s.all.end() || it->second->file != file)
		return nullptr;
	std::shared_ptr<watch> w = it->second;
	s.all.erase(it);
	return w;
}

std::shared_ptr<watch> find(uint64_t number, uint64_t file)
{
	watches_state &s = self();
	kx::host_lock hold(s.lock);
	auto it = s.all.find(number);
	if (it == s.all.end() || it->second->file != file)
		return nullptr;
	return it->second;
}

uint64_t add(const std::shared_ptr<watch> &w)
{
	watches_state &s = self();
	kx::host_lock hold(s.lock);
	w->number = s.next++;
	s.all[w->number] = w;
	return w->number;
}

/* A once watch's process told the mask a wake-up left, when it has
 * what the process waits for: it returns from its poll with it, without
 * asking again, and a wake-up that left nothing it waits for does not
 * wake it at all. */
void once_locked(watch &w) REQUIRES(w.lock)
{
	if (!w.kit)
		return; /* ended */
	int32_t mask = host_poll_watch_mask(w.kit);
	if (mask < 0)
		mask = POLLNVAL;
	if (!(mask & ((int)w.events | POLLERR | POLLHUP | POLLNVAL)))
		return;
	ssize_t n = write(w.fill, &mask, sizeof(mask));
	(void)n; /* a full pipe is readable already */
}

/* The watches that a wake-up reached, set again or told. */
void woken_ones()
{
	watches_state &s = self();
	std::vector<std::shared_ptr<watch>> woken;
	{
		kx::host_lock hold(s.lock);
		for (auto &entry : s.all)
			if (entry.second->woken.exchange(false))
				woken.push_back(entry.second);
	}
	for (auto &w : woken) {
		kx::host_lock hold(w->lock);
		if (w->level)
			level_locked(*w, false);
		else
			once_locked(*w);
	}
}

void run()
{
	watches_state &s = self();
	struct epoll_event events[64];
	for (;;) {
		int n = epoll_wait(s.epoll_fd, events, 64, -1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return;
		for (int i = 0; i < n; i++) {
			uint64_t number = events[i].data.u64;
			if (number == 0) {
				uint64_t count;
				ssize_t got =
					read(s.woken_fd, &count, sizeof(count));
				(void)got;
				woken_ones();
				continue;
			}
			/* A pipe whose reader has gone. */
			std::shared_ptr<watch> w;
			{
				kx::host_lock hold(s.lock);
				auto it = s.all.find(number);
				if (it != s.all.end()) {
					w = it->second;
					s.all.erase(it);
				}
			}
			if (w)
				end_watch(w);
		}
	}
}

} /* namespace */

bool start(std::string &error)
{
	watches_state &s = self();
	s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
	s.woken_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	struct epoll_event e = {};
	e.events = EPOLLIN;
	e.data.u64 = 0;
	if (s.epoll_fd < 0 || s.woken_fd < 0 ||
	    epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.woken_fd, &e) != 0) {
		error = std::string("cannot watch polls: ") + strerror(errno);
		return false;
	}
	std::thread(run).detach();
	return true;
}

int poll_once(const std::shared_ptr<machine_files::open_file> &f,
	      uint32_t events, bool want, int *fd)
{
	*fd = -1;
	if (!want)
		return host_poll(f->kit_fd);
	auto w = std::make_shared<watch>();
	w->file = f->id;
	{
		kx::host_lock hold(w->lock);
		w->events = events;
	}
	int ends[2];
	if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
		return -errno;
	w->fill = ends[1];
	int mask = host_poll_watch(f->kit_fd, (int)events, woken, w.get(),
				   &w->kit);
	if (!w->kit) {
		close(ends[0]);
		close(ends[1]);
		return mask;
	}
	uint64_t number = add(w);
	/* The write end reports its reader's close as an error. */
	struct epoll_event e = {};
	e.events = 0;
	e.data.u64 = number;
	if (epoll_ctl(self().epoll_fd, EPOLL_CTL_ADD, w->fill, &e) != 0) {
		int err = -errno;
		take(number, f->id);
		host_poll_watch_end(w->kit);
		close(ends[0]);
		close(ends[1]);
		return err;
	}
	*fd = ends[0];
	return mask;
}

int64_t level_watch(const std::shared_ptr<machine_files::open_file> &f,
		    uint32_t events, int *fd)
{
	*fd = -1;
	auto w = std::make_shared<watch>();
	w->file = f->id;
	w->level = true;
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0,
		       pair) != 0)
		return -errno;
	/* A small buffer: little to send to make the end unwritable. */
	int small = 1;
	setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
	w->copy = fcntl(pair[0], F_DUPFD_CLOEXEC, 0);
	w->fill = pair[1];
	if (w->copy < 0) {
		int err = -errno;
		close(pair[0]);
		close(pair[1]);
		return err;
	}
	int mask = host_poll_watch(f->kit_fd, 0, woken, w.get(), &w->kit);
	if (!w->kit) {
		close(pair[0]);
		close(pair[1]);
		close(w->copy);
		/* A file without a poll is not for epoll. */
		return mask < 0 ? mask : -EPERM;
	}
	{
		kx::host_lock hold(w->lock);
		w->events = events;
		level_locked(*w, false);
	}
	int64_t number = (int64_t)add(w);
	*fd = pair[0];
	return number;
}

int level_check(const machine_files::open_file &f, uint64_t number)
{
	std::shared_ptr<watch> w = find(number, f.id);
	if (!w || !w->level)
		return -ENOENT;
	kx::host_lock hold(w->lock);
	level_locked(*w, false);
	return 0;
}

int level_set(const machine_files::open_file &f, uint64_t number,
	      uint32_t events)
{
	std::shared_ptr<watch> w = find(number, f.id);
	if (!w || !w->level)
		return -ENOENT;
	kx::host_lock hold(w->lock);
	w->events = events;
	/* A re-armed one-shot watch of a ready file fires again. */
	level_locked(*w, true);
	return 0;
}

int level_end(const machine_files::open_file &f, uint64_t number)
{
	std::shared_ptr<watch> w = take(number, f.id);
	if (!w)
		return -ENOENT;
	end_watch(w);
	return 0;
}

void file_gone(const machine_files::open_file &f)
{
	watches_state &s = self();
	std::vector<std::shared_ptr<watch>> gone;
	{
		kx::host_lock hold(s.lock);
		for (auto it = s.all.begin(); it != s.all.end();) {
			if (it->second->file == f.id) {
				gone.push_back(it->second);
				it = s.all.erase(it);
			} else {
				++it;
			}
		}
	}
	for (auto &w : gone)
		end_watch(w);
}

} /* namespace poll_watches */
