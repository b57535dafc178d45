/* The machine: its directory, its socket, and the calls it serves. */
#include "machine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "call_signals.h"
#include "commands.h"
#include "log_follower.h"
#include "machine_files.h"
#include "machine_maps.h"
#include "machine_paths.h"
#include "media_host.h"
#include "media_process.h"
#include "node_table.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/trace.h"
#include "poll_watches.h"
#include "session.h"
#include "user_window.h"
#include "wire.h"

namespace
{

struct machine_state {
	std::string dir;
	int listen_fd = -1;
	node_table::writer table;
	machine_files::registry files;
	machine_session *session = nullptr;
	kx::host_mutex publish_lock;
	std::atomic<bool> ending{ false };
};

machine_state &self()
{
	static machine_state *m = new machine_state();
	return *m;
}

[[noreturn]] void protocol_error()
{
	throw std::runtime_error("protocol");
}

/* The nodes registered now, as the kit reports them. */
std::vector<node_table::node_record> registered_nodes()
{
	std::vector<node_table::node_record> nodes;
	for (unsigned i = 0, n = host_node_count(); i < n; i++) {
		char path[node_table::path_bytes];
		struct host_stat st;
		long len = host_node_path(i, path, sizeof(path));
		if (len <= 0 || (size_t)len >= sizeof(path) ||
		    host_stat(path, &st) != 0)
			continue;
		nodes.push_back({ path, st.mode, st.rdev_major, st.rdev_minor,
				  (uint64_t)st.size, st.mtime_sec, st.uid,
				  st.gid });
	}
	return nodes;
}

/* A node was registered or removed, by whatever thread: the table shows
 * the nodes as they are now before the registration returns, so that
 * the next call of any program finds it.  Changes racing on two threads
 * publish in turn, the later one what both made. */
void publish(const char *, int)
{
	machine_state &m = self();
	kx::host_lock hold(m.publish_lock);
	m.table.set_nodes(registered_nodes());
}

/* Why a joined line must not run now: a reset would close the files
 * that programs hold. */
std::string busy(const std::string &line)
{
	size_t start = line.find_first_not_of(" \t");
	if (start == std::string::npos)
		return "";
	std::string word =
		line.substr(start, line.find_first_of(" \t", start) - start);
	const sim::command *c = sim::find_command(word);
	size_t open = self().files.count();
	if (c && strcmp(c->name, "reset") == 0 && open > 0)
		return word + ": programs hold " + std::to_string(open) +
		       " of the module's files open; they must close them "
		       "first";
	size_t mapped = machine_maps::areas();
	if (c && strcmp(c->name, "reset") == 0 && mapped > 0)
		return word + ": programs have " + std::to_string(mapped) +
		       " areas of the module's files mapped; they must unmap "
		       "them first";
	return "";
}

/*
 * A serving thread's room for one packet, as large as the largest.  Its
 * pages are the system's until a packet reaches them, and those a large
 * packet took go back after its request: a thread costs the memory of
 * the small packets that nearly every call is, not the largest's.
 */
class packet_room
{
public:
	packet_room()
	{
		void *p =
			mmap(nullptr, wire::max_packet, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			throw std::bad_alloc();
		p_ = static_cast<char *>(p);
	}
	~packet_room() { munmap(p_, wire::max_packet); }
	packet_room(const packet_room &) = delete;
	packet_room &operator=(const packet_room &) = delete;

	char *data() { return p_; }
	size_t size() const { return wire::max_packet; }
	char &operator[](size_t i) { return p_[i]; }
	/* A packet of n bytes was received into it. */
	void used(size_t n) { most_ = std::max(most_, n); }
	/* Between requests: the pages past the first few given back. */
	void trim()
	{
		if (most_ > kept) {
			madvise(p_ + kept, wire::max_packet - kept,
				MADV_DONTNEED);
		}
		most_ = 0;
	}

private:
	static const size_t kept = 16384;
	char *p_;
	size_t most_ = 0;
};

/* One process's connection: its requests, one at a time, each served
 * whole by whichever of the pool's threads takes it (pool below). */
class connection
{
public:
	explicit connection(int sock)
	    : sock_(sock), signals_(std::make_shared<call_signals::call>(sock))
	{
	}
	~connection() { close(sock_); }
	connection(const connection &) = delete;
	connection &operator=(const connection &) = delete;

	int sock() const { return sock_; }
	/* The process that connected, as an oops names it. */
	void set_process(int pid);
	/* The request waiting on the socket, served: false when the
	 * connection ends (the process went, or broke the protocol). */
	bool serve_one();
	/* The thread's packets' pages past the first few, given back. */
	static void trim() { buf().trim(); }

private:
	/* The packet buffer is the serving thread's, so that a connection
	 * costs a socket and this record, not a packet's room. */
	static packet_room &buf()
	{
		thread_local packet_room b;
		return b;
	}
	ssize_t next();
	void on_open(size_t len);
	void on_call(uint32_t op, size_t len);
	void on_sim_line(size_t len);
	void on_mmap(size_t len);
	void on_maps(uint32_t op, size_t len);
	void on_poll(uint32_t op, const wire::call_request &rq,
		     const std::shared_ptr<machine_files::open_file> &f);
	bool answer(int64_t result, const std::string &tail = "",
		    uint32_t writes = 0, uint32_t discard = 0);

	/* Runs call as the process's: false when the call oopsed (and
	 * ended there, whatever it held still held). */
	bool for_process(const std::function<void()> &call);

	int sock_;
	/* The signals and the death of the program while a call runs. */
	std::shared_ptr<call_signals::call> signals_;
	bool greeted_ = false;
	kx::oops_task task_ = {};
	/* The same, for the files it opens. */
	machine_files::opener opener_ = {};
};

void connection::set_process(int pid)
{
	task_.pid = pid;
	opener_.pid = pid;
	opener_.start = machine_files::process_start(pid);
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/comm", pid);
	char comm[32] = "";
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read(fd, comm, sizeof(comm) - 1);
	if (fd >= 0)
		close(fd);
	comm[n > 0 ? n : 0] = '\0';
	comm[strcspn(comm, "\n")] = '\0';
	/* The kernel's name is at most 15 bytes: the rest is cut, as it
	 * cuts it. */
	size_t len = strnlen(comm, sizeof(task_.name) - 1);
	memcpy(task_.name, comm, len);
	task_.name[len] = '\0';
	memcpy(opener_.name, task_.name, sizeof(opener_.name));
}

bool connection::for_process(const std::function<void()> &call)
{
	sigjmp_buf resume;
	task_.resume = &resume;
	const sigset_t &mask = machine_files::thread_signal_mask();
	if (sigsetjmp(resume, 0) != 0) {
		/* The oops handler ended the call. */
		pthread_sigmask(SIG_SETMASK, &mask, nullptr);
		return false;
	}
	kx::oops_run_for(&task_);
	call();
	kx::oops_run_for(nullptr);
	return true;
}

ssize_t connection::next()
{
	ssize_t n = wire::recv_packet(sock_, buf().data(), buf().size());
	if (n > 0)
		buf().used((size_t)n);
	if (n > 0 && (size_t)n < sizeof(wire::header))
		protocol_error();
	return n;
}

bool connection::answer(int64_t result, const std::string &tail,
			uint32_t writes, uint32_t discard)
{
	wire::call_reply r = {};
	r.h.op = wire::OP_REPLY;
	r.result = result;
	r.writes = writes;
	r.discard = discard;
	return wire::send_packet2(sock_, &r, sizeof(r), tail.data(),
				  tail.size()) >= 0;
}

bool connection::serve_one()
{
	ssize_t n = next();
	if (n <= 0)
		return false;
	if (!greeted_) {
		wire::hello h;
		if (n != (ssize_t)sizeof(h))
			return false;
		memcpy(&h, buf().data(), sizeof(h));
		wire::hello_reply hr = {};
		hr.h.op = wire::OP_REPLY;
		hr.result =
			h.h.op == wire::OP_HELLO && h.protocol == wire::protocol
				? 0
				: -EPROTO;
		greeted_ = hr.result == 0;
		/* The supervisor's files are the processes' it serves: an
		 * oops in their release ends none of them (nor it). */
		if (h.role == wire::ROLE_SUPERVISOR)
			opener_ = {};
		return wire::send_packet(sock_, &hr, sizeof(hr)) >= 0 &&
		       greeted_;
	}
	{
		wire::header hd;
		memcpy(&hd, buf().data(), sizeof(hd));
		switch (hd.op) {
		case wire::OP_OPEN:
			on_open((size_t)n);
			break;
		case wire::OP_IOCTL:
		case wire::OP_LSEEK:
		case wire::OP_PREAD:
		case wire::OP_PWRITE:
		case wire::OP_WRITE:
		case wire::OP_READ:
		case wire::OP_POLL:
		case wire::OP_EPOLL_WATCH:
		case wire::OP_EPOLL_LEVEL:
		case wire::OP_EPOLL_SET:
		case wire::OP_EPOLL_END:
		case wire::OP_FASYNC:
		case wire::OP_FOWN:
			on_call(hd.op, (size_t)n);
			break;
		case wire::OP_SIM_LINE:
			on_sim_line((size_t)n);
			break;
		case wire::OP_MMAP:
			on_mmap((size_t)n);
			break;
		case wire::OP_MUNMAP:
		case wire::OP_MAPS_FORKED:
			on_maps(hd.op, (size_t)n);
			break;
		case wire::OP_SIGNAL:
			/* Sent as the call it was for ended: delivered with
			 * its end. */
			if (!call_signals::is_signal(buf().data(), (size_t)n))
				protocol_error();
			break;
		default:
			protocol_error();
		}
	}
	return true;
}

void connection::on_open(size_t len)
{
	wire::open_request rq;
	if (len <= sizeof(rq) || buf()[len - 1] != '\0')
		protocol_error();
	memcpy(&rq, buf().data(), sizeof(rq));
	std::string path(buf().data() + sizeof(rq));
	machine_state &m = self();

	int slot = m.table.node_slot(path);
	int ret = slot < 0 ? -ENOENT : 0;
	int client = -1;
	/* On the program's own track of a recording, as its other calls. */
	kx::trace_as_process(task_.pid, task_.name);
	if (ret == 0) {
		/* The kit checks the node's mode against the program's ids,
		 * which are the machine's user's; a reset made them root's. */
		host_cred_set((uint32_t)geteuid(), (uint32_t)getegid());
		/* The control device's open clears the module's tables: the
		 * drivers register after it, before the open returns. */
		bool device = path == MEDIA_DEVICE_PATH;
		int kit_fd = -ENOENT;
		auto open_it = [&] {
			kit_fd = host_open_flags(path.c_str(), rq.flags);
		};
		bool lived;
		if (device) {
			kx::host_lock hold(m.session->lock);
			lived = for_process(open_it);
			if (lived && kit_fd >= 0)
				m.session->after_device_open_locked();
		} else {
			/* A driver's open may sleep: its program's death
			 * breaks a killable wait. */
			call_signals::begin(signals_);
			lived = for_process(open_it);
			call_signals::end(signals_);
		}
		if (!lived) {
			/* The driver's open oopsed: the process ends as the
			 * kernel ends the task, and no file is made. */
			wire::open_reply r = {};
			r.h.op = wire::OP_REPLY;
			r.result = -EFAULT;
			r.node = (uint32_t)slot;
			r.oopsed = 1;
			wire::send_packet(sock_, &r, sizeof(r));
			return;
		}
		ret = kit_fd < 0 ? kit_fd
				 : m.files.attach(kit_fd, (unsigned)slot,
						  rq.flags, opener_);
		if (ret >= 0) {
			client = ret;
			ret = 0;
		}
	}
	kx::trace_as_process(0, nullptr);
	wire::open_reply rp = {};
	rp.h.op = wire::OP_REPLY;
	rp.result = ret;
	rp.node = slot < 0 ? 0 : (uint32_t)slot;
	wire::send_packet(sock_, &rp, sizeof(rp), client);
	/* Handed over (or lost with a process that went): the machine
	 * keeps no copy. */
	if (client >= 0)
		close(client);
}

void connection::on_call(uint32_t op, size_t len)
{
	wire::call_request rq;
	if (len < sizeof(rq))
		protocol_error();
	memcpy(&rq, buf().data(), sizeof(rq));
	size_t blocks = wire::blocks_in(rq.window_addr, rq.window_len);
	if (rq.window_len > wire::max_window ||
	    len != sizeof(rq) + blocks + rq.window_len)
		protocol_error();
	const uint8_t *flags = (const uint8_t *)buf().data() + sizeof(rq);
	std::shared_ptr<machine_files::open_file> f =
		self().files.find(rq.dev, rq.ino);
	if (!f) {
		answer(-EBADF);
		return;
	}
	if (op == wire::OP_LSEEK) {
		uint32_t discard = 0;
		auto unread = [&](uint32_t *n) {
			wire::call_reply ask = {};
			ask.h.op = wire::OP_REPLY;
			ask.ask_unread = 1;
			if (wire::send_packet(sock_, &ask, sizeof(ask)) < 0)
				return false;
			wire::call_request u;
			ssize_t got;
			while (call_signals::is_signal(buf().data(),
						       (size_t)(got = next())))
				;
			if (got != (ssize_t)sizeof(u))
				return false;
			memcpy(&u, buf().data(), sizeof(u));
			if (u.h.op != wire::OP_UNREAD)
				return false;
			*n = u.unread;
			return true;
		};
		int64_t to = self().files.seek(f, rq.offset, rq.whence, unread,
					       &discard);
		answer(to, "", 0, discard);
		return;
	}
	/* What the process wrote before this call reaches the module
	 * before it. */
	self().files.take_writes(f);
	if (op >= wire::OP_POLL && op <= wire::OP_FOWN) {
		on_poll(op, rq, f);
		return;
	}
	long ret;
	std::string tail;
	uint32_t writes;
	{
		user_window w(sock_, rq.window_addr, rq.window_len, flags,
			      flags + blocks);
		w.install();
		void *buf = (void *)(uintptr_t)rq.arg;
		call_signals::begin(signals_);
		bool lived = for_process([&] {
			switch (op) {
			case wire::OP_IOCTL:
				ret = host_ioctl(f->kit_fd, rq.cmd,
						 (unsigned long)rq.arg);
				break;
			case wire::OP_PREAD:
				ret = host_pread(f->kit_fd, buf,
						 (unsigned long)rq.count,
						 rq.offset);
				break;
			case wire::OP_WRITE:
				ret = host_write(f->kit_fd, buf,
						 (unsigned long)rq.count);
				break;
			case wire::OP_READ:
				ret = self().files.read_at_end(
					f, buf, (unsigned long)rq.count);
				break;
			default:
				ret = host_pwrite(f->kit_fd, buf,
						  (unsigned long)rq.count,
						  rq.offset);
				break;
			}
		});
		call_signals::end(signals_);
		if (!lived) {
			/* The driver oopsed in the call: the process ends as
			 * the kernel ends the task. */
			wire::call_reply r = {};
			r.h.op = wire::OP_REPLY;
			r.result = -EFAULT;
			r.oopsed = 1;
			wire::send_packet(sock_, &r, sizeof(r));
			return;
		}
		if (w.broken())
			return; /* the process has gone */
		writes = w.writes(tail);
	}
	answer(ret, tail, writes);
}

void connection::on_mmap(size_t len)
{
	wire::mmap_request rq;
	if (len != sizeof(rq))
		protocol_error();
	memcpy(&rq, buf().data(), sizeof(rq));
	wire::mmap_reply rp = {};
	rp.h.op = wire::OP_REPLY;
	std::vector<wire::mmap_piece> pieces;
	int memory_fd = -1;
	std::shared_ptr<machine_files::open_file> f =
		self().files.find(rq.dev, rq.ino);
	if (!f) {
		rp.result = -EBADF;
	} else {
		/* What the process wrote before reaches the module first. */
		self().files.take_writes(f);
		int ret = 0;
		bool lived = for_process([&] {
			ret = machine_maps::map(f->kit_fd, f->flags, task_.pid,
						rq, &pieces, &memory_fd);
		});
		rp.result = ret;
		if (!lived) {
			rp.result = -EFAULT;
			rp.oopsed = 1;
		}
	}
	rp.pieces = rp.result == 0 ? (uint32_t)pieces.size() : 0;
	wire::send_packet2(sock_, &rp, sizeof(rp), pieces.data(),
			   rp.pieces * sizeof(wire::mmap_piece),
			   rp.result == 0 ? memory_fd : -1);
}

void connection::on_maps(uint32_t op, size_t len)
{
	bool lived;
	if (op == wire::OP_MUNMAP) {
		wire::munmap_request rq;
		if (len != sizeof(rq))
			protocol_error();
		memcpy(&rq, buf().data(), sizeof(rq));
		lived = for_process([&] {
			machine_maps::unmapped(task_.pid, rq.addr, rq.length);
		});
	} else {
		wire::maps_forked rq;
		if (len != sizeof(rq))
			protocol_error();
		memcpy(&rq, buf().data(), sizeof(rq));
		lived = for_process([&] {
			machine_maps::forked((long)rq.parent, task_.pid);
		});
	}
	wire::call_reply r = {};
	r.h.op = wire::OP_REPLY;
	r.oopsed = !lived;
	wire::send_packet(sock_, &r, sizeof(r));
}

void connection::on_poll(uint32_t op, const wire::call_request &rq,
			 const std::shared_ptr<machine_files::open_file> &f)
{
	int64_t ret = 0;
	int fd = -1;
	bool lived = for_process([&] {
		switch (op) {
		case wire::OP_POLL:
			ret = poll_watches::poll_once(f, rq.cmd, rq.count != 0,
						      &fd);
			break;
		case wire::OP_EPOLL_WATCH:
			ret = poll_watches::level_watch(f, rq.cmd, &fd);
			break;
		case wire::OP_EPOLL_LEVEL:
			ret = poll_watches::level_check(*f, rq.arg);
			break;
		case wire::OP_EPOLL_SET:
			ret = poll_watches::level_set(*f, rq.arg, rq.cmd);
			break;
		case wire::OP_FASYNC:
			ret = host_fasync(f->kit_fd, (int)(int64_t)rq.arg);
			break;
		case wire::OP_FOWN:
			ret = rq.cmd ? host_fsetsig(f->kit_fd,
						    (int)(int64_t)rq.arg)
				     : host_fsetown(f->kit_fd,
						    (int)(int64_t)rq.arg);
			break;
		case wire::OP_EPOLL_END:
			ret = poll_watches::level_end(*f, rq.arg);
			break;
		}
	});
	wire::call_reply r = {};
	r.h.op = wire::OP_REPLY;
	r.result = lived ? ret : -EFAULT;
	r.oopsed = lived ? 0 : 1;
	wire::send_packet(sock_, &r, sizeof(r), fd);
	/* Handed over: the machine keeps what the watch needs only. */
	if (fd >= 0)
		close(fd);
}

void connection::on_sim_line(size_t len)
{
	wire::sim_request rq;
	if (len <= sizeof(rq))
		protocol_error();
	memcpy(&rq, buf().data(), sizeof(rq));
	std::string rest(buf().data() + sizeof(rq), len - sizeof(rq));
	size_t nul = rest.find('\0');
	if (nul == std::string::npos)
		protocol_error();
	machine_session::result r = self().session->run_joined(
		rest.substr(nul + 1), rest.substr(0, nul), rq.echo != 0);
	/* In pieces: standard output first, then standard error. */
	const size_t room = wire::max_packet - sizeof(wire::sim_reply);
	size_t out_at = 0, err_at = 0;
	do {
		wire::sim_reply rp = {};
		rp.h.op = wire::OP_REPLY;
		rp.ok = r.ok;
		rp.quit = r.quit;
		rp.out_len = (uint32_t)std::min(room, r.out.size() - out_at);
		rp.err_len = (uint32_t)std::min(room - rp.out_len,
						r.err.size() - err_at);
		std::string piece = r.out.substr(out_at, rp.out_len) +
				    r.err.substr(err_at, rp.err_len);
		out_at += rp.out_len;
		err_at += rp.err_len;
		rp.more = out_at < r.out.size() || err_at < r.err.size();
		if (wire::send_packet2(sock_, &rp, sizeof(rp), piece.data(),
				       piece.size()) < 0)
			return;
	} while (out_at < r.out.size() || err_at < r.err.size());
}

/*
 * The connections' requests, served by a pool of threads that grows while
 * every thread of it is busy, up to most_servers running: the calls of
 * different programs run at once, as system calls do, and however many
 * programs connect the machine keeps few threads.  A call that sleeps in
 * a driver keeps its thread, as a task keeps its stack, but is not
 * counted among the running: the pool grows past most_servers by the
 * sleepers, up to most_threads in all.  Beyond that a request waits until
 * a call ends (it is never lost): a machine with most_threads calls
 * asleep at once serves no more until one of them is woken, by an
 * interrupt, a timer or a signal, as a kernel out of tasks would.  Each
 * connection is in the pool's epoll one-shot, so that one thread at a
 * time serves it; a request that finds every thread busy waits for one.
 */
const unsigned most_servers = 64;
const unsigned most_threads = sizeof(void *) >= 8 ? 1024 : 256;
const size_t server_stack = 512 * 1024;

struct server_pool {
	int epoll_fd = -1;
	std::atomic<unsigned> threads{ 0 };
	std::atomic<unsigned> idle{ 0 };
	/* Threads whose call sleeps in a driver. */
	std::atomic<unsigned> asleep{ 0 };
};

server_pool &pool()
{
	static server_pool *p = new server_pool();
	return *p;
}

void start_server();

void serve_requests()
{
	server_pool &p = pool();
	/* Counted idle from its start (start_server), and idle again before
	 * its connection can bring the next request: a thread still starting
	 * or just done is one more to take a request, so that the pool grows
	 * by one for each call running at once, no more. */
	for (;;) {
		struct epoll_event e;
		int n = epoll_wait(p.epoll_fd, &e, 1, -1);
		/* The last idle thread takes a request: another waits for
		 * the next. */
		if (--p.idle == 0 && n == 1)
			start_server();
		if (n != 1) {
			p.idle++;
			continue;
		}
		auto *c = static_cast<connection *>(e.data.ptr);
		bool more = false;
		try {
			more = c->serve_one();
		} catch (const std::exception &) {
			/* A process that breaks the protocol loses its
			 * connection. */
		}
		connection::trim();
		p.idle++;
		e.events = EPOLLIN | EPOLLONESHOT;
		if (!more ||
		    epoll_ctl(p.epoll_fd, EPOLL_CTL_MOD, c->sock(), &e) != 0)
			delete c; /* its close takes it out of the epoll */
	}
}

void start_server()
{
	server_pool &p = pool();
	unsigned now = p.threads.load();
	do {
		if (now >= most_threads ||
		    now >= most_servers + p.asleep.load())
			return;
	} while (!p.threads.compare_exchange_weak(now, now + 1));
	p.idle++;
	/* A stack of its own size: a driver's call needs what a kernel
	 * stack holds (a few kilobytes), the machine's frames under it and
	 * an oops report a few tens more; the default's 8 MB would make
	 * the machine's address space grow by that for every thread. */
	pthread_attr_t attr;
	pthread_t t;
	bool made = pthread_attr_init(&attr) == 0 &&
		    pthread_attr_setstacksize(&attr, server_stack) == 0 &&
		    pthread_attr_setdetachstate(&attr,
						PTHREAD_CREATE_DETACHED) == 0 &&
		    pthread_create(
			    &t, &attr,
			    [](void *) -> void * {
				    serve_requests();
				    return nullptr;
			    },
			    nullptr) == 0;
	pthread_attr_destroy(&attr);
	if (!made) {
		/* The others serve on. */
		p.idle--;
		p.threads--;
	}
}

/* A task of the machine's goes to sleep in the kernel, or is back: a
 * call's task is one of the pool's, whose requests another thread takes
 * meanwhile, and whose program's signals and death the watcher hears. */
void task_sleeps(int asleep)
{
	server_pool &p = pool();
	if (!asleep) {
		p.asleep--;
		return;
	}
	p.asleep++;
	call_signals::on_sleep();
	if (p.idle.load() == 0)
		start_server();
}

/* A descriptor kept free for the moment the machine has none left: a
 * connection it cannot take is then closed at once (the client is told
 * at its connect), not left waiting in the backlog. */
int spare_fd = -1;

int take_connection(int listen_fd)
{
	int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
	if (c >= 0 || (errno != EMFILE && errno != ENFILE) || spare_fd < 0)
		return c;
	close(spare_fd);
	c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
	if (c >= 0)
		close(c);
	spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	errno = EMFILE;
	return -1;
}

/* Only the user who runs the machine joins it. */
void accept_loop()
{
	machine_state &m = self();
	server_pool &p = pool();
	for (;;) {
		int c = take_connection(m.listen_fd);
		if (c < 0) {
			if (m.ending)
				return;
			if (errno == EMFILE || errno == ENFILE)
				usleep(1000); /* the machine's own limit */
			continue;
		}
		struct ucred cred;
		socklen_t len = sizeof(cred);
		if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
		    cred.uid != geteuid()) {
			close(c);
			continue;
		}
		auto *conn = new connection(c);
		conn->set_process(cred.pid);
		struct epoll_event e = {};
		e.events = EPOLLIN | EPOLLONESHOT;
		e.data.ptr = conn;
		if (epoll_ctl(p.epoll_fd, EPOLL_CTL_ADD, c, &e) != 0)
			delete conn; /* as if refused */
	}
}

/* The pool, with its first thread, and the connections' taker. */
bool start_serving(std::string &error)
{
	server_pool &p = pool();
	p.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
	spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (p.epoll_fd < 0 || !call_signals::start()) {
		error = std::string("cannot serve: ") + strerror(errno);
		return false;
	}
	host_sleep_watch(task_sleeps);
	start_server();
	std::thread(accept_loop).detach();
	return true;
}

bool fail(const std::string &message)
{
	std::cerr << "media_process_run: " << message << "\n";
	return false;
}

/* The message, and the launcher's status for it. */
int failed(const std::string &message, int status)
{
	fail(message);
	return status;
}

/* The machine's directory, private, with its lock taken (held while the
 * machine runs): 0, 1 for a name another machine holds, 2 when it cannot
 * be used. */
int take_name(const std::string &name, std::string &dir)
{
	std::string error;
	std::string base = machine_paths::user_dir(error);
	if (base.empty())
		return failed(error, 2);
	int lock = -1;
	if (int status = machine_paths::take_dir(base, name, dir, &lock, error))
		return failed(error, status);
	return 0;
}

bool listen_at(const std::string &path)
{
	machine_state &m = self();
	if (!machine_paths::socket_path_fits(path))
		return fail("the socket path " + path + " is too long");
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	m.listen_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (m.listen_fd < 0 ||
	    bind(m.listen_fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 ||
	    listen(m.listen_fd, SOMAXCONN) != 0)
		return fail("cannot listen on " + path + ": " +
			    strerror(errno));
	return true;
}

/* The machine's directory and what is in it go. */
void remove_dir(const std::string &dir)
{
	if (DIR *d = opendir(dir.c_str())) {
		while (struct dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				unlinkat(dirfd(d), e->d_name, 0);
		closedir(d);
	}
	rmdir(dir.c_str());
}

/* The machine holds descriptors for every program's open files and
 * connections: the limit it inherited (often 1024) would be a limit of
 * all of them together, which the kernel does not have.  Its own, not
 * the programs'. */
void raise_file_limit()
{
	struct rlimit lim;
	if (getrlimit(RLIMIT_NOFILE, &lim) == 0 &&
	    lim.rlim_cur < lim.rlim_max) {
		lim.rlim_cur = lim.rlim_max;
		setrlimit(RLIMIT_NOFILE, &lim);
	}
}

/* The allocator gives each thread that allocates an arena of its own
 * (64 MB of address space, and the pages its frees leave behind): the
 * pool's threads share a few instead, as their calls are short. */
void share_allocator_arenas()
{
#ifdef M_ARENA_MAX
	mallopt(M_ARENA_MAX, 4);
#endif
}

int start(const machine_options &options)
{
	machine_state &m = self();
	std::string error;
	raise_file_limit();
	share_allocator_arenas();
	if (!listen_at(machine_paths::socket_path(m.dir)))
		return 2;
	if (!m.table.create(machine_paths::table_path(m.dir), m.dir, error) ||
	    !m.files.start(m.dir, m.table, error))
		return failed(error, 2);
	if (!options.log.empty()) {
		int fd = open(options.log.c_str(),
			      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
		if (fd < 0)
			return failed("cannot open " + options.log + ": " +
					      strerror(errno),
				      2);
		log_follower::start(fd);
	}
	/* A pipe whose reader went is an error to see, not a signal. */
	signal(SIGPIPE, SIG_IGN);

	/* The nodes are the user's, as the programs' own files are, and the
	 * table follows every registration from the module's load on. */
	host_node_owner_set((uint32_t)geteuid(), (uint32_t)getegid());
	host_node_watch(publish);
	m.session = new machine_session(busy);
	if (options.have_on_open)
		m.session->set_on_open(options.on_open);
	host_time_use_virtual(options.virtual_time ? 1 : 0);
	/* From the module's load on; the file is finished at the end. */
	if (!options.trace.empty()) {
		int r = host_trace_start(options.trace.c_str());
		if (r != 0)
			return failed("cannot record to " + options.trace +
					      ": " + strerror(-r),
				      2);
	}
	int ret = host_module_load();
	if (ret != 0)
		return failed("the module did not load: " + std::to_string(ret),
			      1);
	for (const script &sc : options.setups)
		if (!m.session->run_script(sc))
			return 1;
	if (!poll_watches::start(error) || !start_serving(error))
		return failed(error, 2);
	return 0;
}

} /* namespace */

int machine_start(const machine_options &options, std::string *dir)
{
	machine_state &m = self();
	int status = take_name(options.name, m.dir);
	if (status)
		return status;
	status = start(options);
	if (status) {
		/* What was recorded up to the failure is a whole file. */
		host_trace_stop();
		log_follower::stop();
		remove_dir(m.dir);
		return status;
	}
	*dir = m.dir;
	return 0;
}

void machine_end()
{
	machine_state &m = self();
	m.files.quiesce();
	host_trace_stop();
	log_follower::stop();
	m.ending = true;
	m.table.end();
	if (m.listen_fd >= 0)
		shutdown(m.listen_fd, SHUT_RDWR);
	remove_dir(m.dir);
}
