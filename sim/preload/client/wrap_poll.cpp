/*
 * Waiting on the machine's files: poll, ppoll, select, pselect and
 * epoll.  A node's readiness is its driver's poll, asked over the
 * machine's socket; the pipe or socket that carries the file is never
 * waited on (its state is the machine's business).  A driver without a
 * poll gives the kernel's answer for such a file: always ready to read
 * and to write (DEFAULT_POLLMASK, masked by what was asked), and not to
 * be watched by an epoll (EPERM).
 *
 * poll and select wait as the kernel's poll loop does: the first look
 * at each node puts the machine's entries on the driver's queues and
 * brings back a pipe, into which the machine puts the driver's mask
 * after each wake-up that leaves what was asked in it; the system's own
 * poll then waits on the program's other descriptors and those pipes at
 * once (so a signal interrupts it as it should), and every node is asked
 * again when the time is up, as the kernel's loop looks a last time.  select
 * is answered through the same loop, its sets turned into poll's
 * entries and back as the kernel turns them.
 *
 * An epoll set holds, in a node's place, a socket that the machine keeps
 * readable and writable as the driver's mask is (machine/poll_watches.h),
 * added with the program's own events and data, so that the set's own
 * wait, edge-triggering and one-shot work unchanged.  Before each wait
 * the machine sets those sockets from the masks of now, since a mask can
 * fall (a frame read) without a wake-up.  Closing the node's descriptor,
 * or the set's, takes the socket out.
 *
 * Nothing here allocates: the entries a call takes aside are on the
 * stack, or in pages mapped for the call when there are many.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>

#include "client.h"
#include "fd_marks.h"
#include "real_libc.h"
#include "wrap_poll.h"

using namespace preload;

namespace
{

/* Reported whether asked or not. */
constexpr short always = POLLERR | POLLHUP | POLLNVAL;

/* The most nodes one call waits on, and entries taken on the stack. */
constexpr unsigned most_nodes = 64;
constexpr nfds_t stack_entries = 1024;

struct node_entry {
	nfds_t index;
	int fd;
	uint64_t dev, ino;
	short events;
	short revents;
	int wake; /* the machine's pipe, or -1 */
};

/* Whether fd is one of the machine's files, with its identity. */
bool node_fd(int fd, uint64_t *dev, uint64_t *ino)
{
	if (fd < 0 || !client::marked(fd))
		return false;
	struct stat st;
	node_table::file_info f;
	node_table::node_info node;
	if (!client::module_fd(fd, &st, &f, &node))
		return false;
	*dev = (uint64_t)st.st_dev;
	*ino = (uint64_t)st.st_ino;
	return true;
}

/* The node's mask for its events, with a watch when asked: -1 and
 * errno when the machine cannot be asked. */
int ask(node_entry &e, bool watch)
{
	int fd = -1;
	int64_t mask =
		client::watch_call(wire::OP_POLL, e.dev, e.ino, 0,
				   (uint16_t)e.events, watch ? 1 : 0, &fd);
	if (mask < 0)
		return -1;
	if (watch)
		e.wake = fd;
	else if (fd >= 0)
		REAL(close)(fd);
	e.revents = (short)(mask & (e.events | always));
	return 0;
}

/* The last mask the machine put in the pipe after a wake-up: -1 when
 * none is whole. */
int last_mask(int fd)
{
	int32_t masks[16];
	int last = -1;
	for (;;) {
		ssize_t n = read(fd, masks, sizeof(masks));
		if (n < (ssize_t)sizeof(masks[0]))
			return last;
		last = masks[n / (ssize_t)sizeof(masks[0]) - 1];
	}
}

int64_t now_ns()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Pages for the entries of a large call, and their release. */
struct entry_room {
	struct pollfd *entries = nullptr;
	size_t bytes = 0;
	~entry_room()
	{
		if (bytes)
			munmap(entries, bytes);
	}
};

/*
 * The kernel's poll loop over fds (a copy the caller may change), of
 * which nodes are the machine's.  Waits at most timeout (null: no limit)
 * with the signal mask given (null: the thread's).  The number of
 * entries with events, their revents set in fds, or -1 and errno.
 */
int poll_loop(struct pollfd *fds, nfds_t n, node_entry *nodes, unsigned k,
	      const struct timespec *timeout, const sigset_t *mask)
{
	bool forever = timeout == nullptr;
	int64_t limit = forever ? 0
				: (int64_t)timeout->tv_sec * 1000000000 +
					  timeout->tv_nsec;
	bool wait = forever || limit > 0;
	int64_t until = now_ns() + limit;
	int ready_nodes = 0;
	int err = 0;
	for (unsigned i = 0; i < k; i++) {
		nodes[i].wake = -1;
		fds[nodes[i].index].fd = -1; /* the system skips it */
		if (ask(nodes[i], wait) != 0) {
			err = errno;
			k = i + 1; /* its number put back with the others' */
			break;
		}
		ready_nodes += nodes[i].revents != 0;
	}
	/* The pipes after the program's entries. */
	unsigned pipes = 0;
	for (unsigned i = 0; i < k && !err; i++)
		if (nodes[i].wake >= 0)
			fds[n + pipes++] = { nodes[i].wake, POLLIN, 0 };
	int r = 0;
	for (;;) {
		if (err)
			break;
		struct timespec left = { 0, 0 };
		if (!ready_nodes && !forever) {
			int64_t ns = until - now_ns();
			if (ns > 0)
				left = { (time_t)(ns / 1000000000),
					 (long)(ns % 1000000000) };
		}
		bool block = !ready_nodes &&
			     (forever || left.tv_sec || left.tv_nsec);
		r = REAL(ppoll)(fds, n + (ready_nodes ? 0 : pipes),
				block ? (forever ? nullptr : &left) : &left,
				mask);
		if (r < 0) {
			err = errno;
			break;
		}
		/* A woken node's pipe brings the mask the machine asked for
		 * after the wake-up, which has what was asked. */
		for (unsigned i = 0, p = 0; i < k && !ready_nodes; i++) {
			if (nodes[i].wake < 0)
				continue;
			struct pollfd &pipe = fds[n + p++];
			if (!pipe.revents)
				continue;
			r--;
			int got = last_mask(pipe.fd);
			if (got >= 0) {
				nodes[i].revents =
					(short)(got &
						(nodes[i].events | always));
			} else {
				/* Its writer gone (the machine ended): no
				 * more waiting on it, and the machine's
				 * answer, its EIO, is the call's. */
				pipe.fd = -1;
				if (ask(nodes[i], false) != 0)
					err = errno;
			}
		}
		ready_nodes = 0;
		for (unsigned i = 0; i < k; i++)
			ready_nodes += nodes[i].revents != 0;
		/* Every node looked at again once the time is up, as the
		 * kernel's loop looks a last time. */
		bool timed_out = block && !ready_nodes && r == 0 && !forever &&
				 now_ns() >= until;
		if (timed_out) {
			for (unsigned i = 0; i < k && !err; i++) {
				if (ask(nodes[i], false) != 0)
					err = errno;
				ready_nodes += nodes[i].revents != 0;
			}
		}
		if (err || r > 0 || ready_nodes || !block)
			break;
	}
	for (unsigned i = 0; i < k; i++) {
		if (nodes[i].wake >= 0)
			REAL(close)(nodes[i].wake);
		fds[nodes[i].index].fd = nodes[i].fd;
		fds[nodes[i].index].revents = nodes[i].revents;
	}
	if (err) {
		errno = err;
		return -1;
	}
	return r + ready_nodes;
}

/* The nodes among n entries at fds (read from the program's memory into
 * room): their count, 0 for none, -1 with errno. */
int find_nodes(const struct pollfd *given, nfds_t n, struct pollfd *copy,
	       node_entry *nodes)
{
	if (!client::read_memory(copy, given, n * sizeof(*copy))) {
		errno = EFAULT;
		return -1;
	}
	unsigned k = 0;
	for (nfds_t i = 0; i < n; i++) {
		copy[i].revents = 0;
		uint64_t dev, ino;
		if (!node_fd(copy[i].fd, &dev, &ino))
			continue;
		if (k == most_nodes) {
			errno = ENOMEM;
			return -1;
		}
		nodes[k++] = { i, copy[i].fd, dev, ino, copy[i].events, 0, -1 };
	}
	return (int)k;
}

/* Room for n entries and a pipe per node. */
struct pollfd *room_for(nfds_t n, struct pollfd *on_stack, entry_room &room)
{
	if (n <= stack_entries)
		return on_stack;
	room.bytes = (n + most_nodes) * sizeof(struct pollfd);
	void *p = mmap(nullptr, room.bytes, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED) {
		room.bytes = 0;
		return nullptr;
	}
	room.entries = static_cast<struct pollfd *>(p);
	return room.entries;
}

bool has_files()
{
	const node_table::reader *t = client::table();
	return t && t->has_files();
}

/* poll's answer for the program's entries, nodes among them; wait(…)
 * is the system's call when none is a node. */
template <typename Wait>
int poll_nodes(struct pollfd *fds, nfds_t n, const struct timespec *timeout,
	       const sigset_t *mask, Wait system)
{
	if (__builtin_expect(!has_files() || n > (nfds_t)INT_MAX, 1))
		return system();
	bool any = false;
	for (nfds_t i = 0; i < n && !any; i++) {
		struct pollfd p;
		if (!client::read_memory(&p, &fds[i], sizeof(p)))
			return system(); /* the system's EFAULT */
		any = p.fd >= 0 && client::marked(p.fd);
	}
	if (!any)
		return system();
	struct pollfd on_stack[stack_entries + most_nodes];
	entry_room room;
	struct pollfd *copy = room_for(n, on_stack, room);
	node_entry nodes[most_nodes];
	if (!copy) {
		errno = ENOMEM;
		return -1;
	}
	int saved = errno;
	int k = find_nodes(fds, n, copy, nodes);
	if (k < 0)
		return -1;
	if (k == 0)
		return system();
	int r = poll_loop(copy, n, nodes, (unsigned)k, timeout, mask);
	if (r < 0)
		return -1;
	for (nfds_t i = 0; i < n; i++) {
		short revents = copy[i].revents;
		if (client::copy_out(&fds[i].revents, &revents,
				     sizeof(revents)) != 0) {
			errno = EFAULT;
			return -1;
		}
	}
	errno = saved;
	return r;
}

/* select's sets as the kernel reads poll's answer into them. */
constexpr short in_set = POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR;
constexpr short out_set = POLLWRBAND | POLLWRNORM | POLLOUT | POLLERR;
constexpr short ex_set = POLLPRI;

template <typename Wait>
int select_nodes(int nfds, fd_set *r, fd_set *w, fd_set *e,
		 const struct timespec *timeout, const sigset_t *mask,
		 Wait system)
{
	if (__builtin_expect(!has_files() || nfds <= 0 || nfds > FD_SETSIZE, 1))
		return system();
	/* The bytes of each set the kernel reads: nfds bits' worth. */
	size_t bytes = ((size_t)nfds + 63) / 64 * 8;
	fd_set sets[3];
	fd_set *given[3] = { r, w, e };
	for (int s = 0; s < 3; s++) {
		FD_ZERO(&sets[s]);
		if (given[s] && !client::read_memory(&sets[s], given[s], bytes))
			return system(); /* the system's EFAULT */
	}
	bool any = false;
	nfds_t n = 0;
	for (int fd = 0; fd < nfds; fd++) {
		bool asked = FD_ISSET(fd, &sets[0]) || FD_ISSET(fd, &sets[1]) ||
			     FD_ISSET(fd, &sets[2]);
		if (!asked)
			continue;
		n++;
		any |= client::marked(fd);
	}
	if (!any)
		return system();
	struct pollfd copy[FD_SETSIZE + most_nodes];
	node_entry nodes[most_nodes];
	unsigned k = 0;
	n = 0;
	for (int fd = 0; fd < nfds; fd++) {
		short ev = (short)((FD_ISSET(fd, &sets[0]) ? POLLIN : 0) |
				   (FD_ISSET(fd, &sets[1]) ? POLLOUT : 0) |
				   (FD_ISSET(fd, &sets[2]) ? POLLPRI : 0));
		if (!ev)
			continue;
		copy[n] = { fd, ev, 0 };
		uint64_t dev, ino;
		if (node_fd(fd, &dev, &ino)) {
			if (k == most_nodes) {
				errno = ENOMEM;
				return -1;
			}
			nodes[k++] = { n, fd, dev, ino, ev, 0, -1 };
		}
		n++;
	}
	int saved = errno;
	if (poll_loop(copy, n, nodes, k, timeout, mask) < 0)
		return -1;
	int count = 0;
	for (int s = 0; s < 3; s++)
		FD_ZERO(&sets[s]);
	for (nfds_t i = 0; i < n; i++) {
		short re = copy[i].revents;
		if (re & POLLNVAL) {
			errno = EBADF;
			return -1;
		}
		const short want[3] = { in_set, out_set, ex_set };
		const short asked[3] = { POLLIN, POLLOUT, POLLPRI };
		for (int s = 0; s < 3; s++) {
			if ((copy[i].events & asked[s]) && (re & want[s])) {
				FD_SET(copy[i].fd, &sets[s]);
				count++;
			}
		}
	}
	for (int s = 0; s < 3; s++) {
		if (given[s] &&
		    client::copy_out(given[s], &sets[s], bytes) != 0) {
			errno = EFAULT;
			return -1;
		}
	}
	errno = saved;
	return count;
}

struct timespec from_ms(int ms)
{
	return { (time_t)(ms / 1000), (long)(ms % 1000) * 1000000 };
}

/* ---- epoll: the sockets standing in for nodes in the program's sets ---- */

/* One node in one set.  Guarded by the thread library's mutex (no lock
 * of the C++ run time here), held across the machine's answers so that
 * a set's entries change in the order their calls were made. */
struct set_entry {
	int epfd; /* -1: free */
	int fd;
	int level; /* the socket in the node's place */
	uint64_t number;
	uint64_t dev, ino;
};

constexpr unsigned most_set_entries = 256;
set_entry set_entries[most_set_entries];
unsigned set_entries_used; /* the highest taken, plus one */
pthread_mutex_t entries_lock = PTHREAD_MUTEX_INITIALIZER;

void lock_entries()
{
	pthread_mutex_lock(&entries_lock);
}

void unlock_entries()
{
	pthread_mutex_unlock(&entries_lock);
}

/* The entry of fd in epfd, or null; lock held. */
set_entry *entry_of(int epfd, int fd)
{
	for (unsigned i = 0; i < set_entries_used; i++)
		if (set_entries[i].epfd == epfd && set_entries[i].fd == fd &&
		    set_entries[i].level >= 0)
			return &set_entries[i];
	return nullptr;
}

set_entry *free_entry()
{
	for (unsigned i = 0; i < most_set_entries; i++) {
		if (set_entries[i].level < 0 || i >= set_entries_used) {
			if (i >= set_entries_used)
				set_entries_used = i + 1;
			return &set_entries[i];
		}
	}
	return nullptr;
}

/* Taken out of the set and the machine told; lock held. */
void drop_entry(set_entry &e, bool in_set)
{
	int fd = -1;
	if (in_set)
		REAL(epoll_ctl)(e.epfd, EPOLL_CTL_DEL, e.level, nullptr);
	/* Not the wrapper: it would come back here for the lock held. */
	REAL(close)(e.level);
	client::watch_call(wire::OP_EPOLL_END, e.dev, e.ino, e.number, 0, 0,
			   &fd);
	e.level = -1;
	e.epfd = -1;
}

__attribute__((constructor)) void free_entries()
{
	for (set_entry &e : set_entries) {
		e.level = -1;
		e.epfd = -1;
	}
}

int node_epoll_ctl(int epfd, int op, int fd, uint64_t dev, uint64_t ino,
		   struct epoll_event *event)
{
	struct epoll_event ev = {};
	if (op != EPOLL_CTL_DEL &&
	    (!event || !client::read_memory(&ev, event, sizeof(ev)))) {
		errno = EFAULT;
		return -1;
	}
	int saved = errno;
	lock_entries();
	set_entry *e = entry_of(epfd, fd);
	int ret = 0;
	int err = 0;
	if (op == EPOLL_CTL_ADD) {
		set_entry *slot = e ? nullptr : free_entry();
		int level = -1;
		int64_t number = -1;
		if (e)
			err = EEXIST;
		else if (!slot)
			err = ENOSPC;
		else if ((number = client::watch_call(wire::OP_EPOLL_WATCH, dev,
						      ino, 0, ev.events, 0,
						      &level)) < 0)
			err = errno;
		else if (REAL(epoll_ctl)(epfd, op, level, &ev) != 0) {
			err = errno;
			REAL(close)(level);
			client::watch_call(wire::OP_EPOLL_END, dev, ino,
					   (uint64_t)number, 0, 0, &level);
		} else {
			*slot = { epfd, fd, level, (uint64_t)number, dev, ino };
		}
	} else if (!e) {
		err = ENOENT;
	} else if (op == EPOLL_CTL_MOD) {
		int none = -1;
		if (client::watch_call(wire::OP_EPOLL_SET, e->dev, e->ino,
				       e->number, ev.events, 0, &none) < 0 ||
		    REAL(epoll_ctl)(epfd, op, e->level, &ev) != 0)
			err = errno;
	} else if (op == EPOLL_CTL_DEL) {
		drop_entry(*e, true);
	} else {
		err = EINVAL;
	}
	unlock_entries();
	if (err) {
		errno = err;
		ret = -1;
	} else {
		errno = saved;
	}
	return ret;
}

/* The sockets of epfd's nodes set from the masks of now. */
void level_set_of(int epfd)
{
	if (__builtin_expect(
		    !__atomic_load_n(&set_entries_used, __ATOMIC_RELAXED), 1))
		return;
	int saved = errno;
	lock_entries();
	for (unsigned i = 0; i < set_entries_used; i++) {
		set_entry &e = set_entries[i];
		int none = -1;
		if (e.level >= 0 && e.epfd == epfd)
			client::watch_call(wire::OP_EPOLL_LEVEL, e.dev, e.ino,
					   e.number, 0, 0, &none);
	}
	unlock_entries();
	errno = saved;
}

} /* namespace */

namespace wrap_poll
{

void closing(int fd)
{
	if (__builtin_expect(
		    !__atomic_load_n(&set_entries_used, __ATOMIC_RELAXED), 1))
		return;
	int saved = errno;
	lock_entries();
	for (unsigned i = 0; i < set_entries_used; i++) {
		set_entry &e = set_entries[i];
		if (e.level < 0)
			continue;
		if (e.fd == fd)
			drop_entry(e, true);
		else if (e.epfd == fd)
			drop_entry(e, false);
	}
	unlock_entries();
	errno = saved;
}

} /* namespace wrap_poll */

extern "C" {

PUBLIC int poll(struct pollfd *fds, nfds_t n, int timeout)
{
	struct timespec t = from_ms(timeout);
	return poll_nodes(fds, n, timeout < 0 ? nullptr : &t, nullptr,
			  [&] { return REAL(poll)(fds, n, timeout); });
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
	struct timespec t = {};
	if (timeout && !client::read_memory(&t, timeout, sizeof(t)))
		return REAL(ppoll)(fds, n, timeout, mask);
	if (timeout &&
	    (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000))
		return REAL(ppoll)(fds, n, timeout, mask); /* its EINVAL */
	return poll_nodes(fds, n, timeout ? &t : nullptr, mask,
			  [&] { return REAL(ppoll)(fds, n, timeout, mask); });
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
	struct timeval tv = {};
	if (timeout && !client::read_memory(&tv, timeout, sizeof(tv)))
		return REAL(select)(nfds, r, w, e, timeout);
	if (timeout && (tv.tv_sec < 0 || tv.tv_usec < 0))
		return REAL(select)(nfds, r, w, e, timeout); /* its EINVAL */
	struct timespec t = { tv.tv_sec + tv.tv_usec / 1000000,
			      (long)(tv.tv_usec % 1000000) * 1000 };
	bool by_system = false;
	int64_t start = timeout ? now_ns() : 0;
	int ret = select_nodes(
		nfds, r, w, e, timeout ? &t : nullptr, nullptr, [&] {
			by_system = true;
			return REAL(select)(nfds, r, w, e, timeout);
		});
	if (timeout && !by_system) {
		/* Linux's select leaves the time it did not wait in
		 * *timeout, as the system's own call does. */
		int saved = errno;
		int64_t left = (int64_t)t.tv_sec * 1000000000 + t.tv_nsec -
			       (now_ns() - start);
		if (left < 0)
			left = 0;
		struct timeval rest = { (time_t)(left / 1000000000),
					(suseconds_t)(left % 1000000000 /
						      1000) };
		client::copy_out(timeout, &rest, sizeof(rest));
		errno = saved;
	}
	return ret;
}

PUBLIC int pselect(int nfds, fd_set *r, fd_set *w, fd_set *e,
		   const struct timespec *timeout, const sigset_t *mask)
{
	struct timespec t = {};
	if (timeout && !client::read_memory(&t, timeout, sizeof(t)))
		return REAL(pselect)(nfds, r, w, e, timeout, mask);
	if (timeout &&
	    (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000))
		return REAL(pselect)(nfds, r, w, e, timeout, mask);
	return select_nodes(nfds, r, w, e, timeout ? &t : nullptr, mask, [&] {
		return REAL(pselect)(nfds, r, w, e, timeout, mask);
	});
}

PUBLIC int epoll_ctl(int epfd, int op, int fd,
		     struct epoll_event *event) noexcept
{
	uint64_t dev, ino;
	if (node_fd(fd, &dev, &ino))
		return node_epoll_ctl(epfd, op, fd, dev, ino, event);
	return REAL(epoll_ctl)(epfd, op, fd, event);
}

PUBLIC int epoll_wait(int epfd, struct epoll_event *events, int most,
		      int timeout)
{
	level_set_of(epfd);
	return REAL(epoll_wait)(epfd, events, most, timeout);
}

PUBLIC int epoll_pwait(int epfd, struct epoll_event *events, int most,
		       int timeout, const sigset_t *mask)
{
	level_set_of(epfd);
	return REAL(epoll_pwait)(epfd, events, most, timeout, mask);
}

} /* extern "C" */
