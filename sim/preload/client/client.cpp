/* A process's side of the machine. */
#include "client.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "asm/uaccess.h"
#include "call_exchange.h"
#include "fd_marks.h"
#include "machine_paths.h"
#include "platform/own_memory/own_memory.h"
#include "real_libc.h"

/* Set by the calls that make a child sharing the memory (wrap_vfork). */
extern "C" __attribute__((
	visibility("hidden"))) unsigned char media_preload_shared_memory;

namespace client
{

namespace
{

char machine_dir[PATH_MAX];
node_table::reader the_table;
bool joined;

/* The process the connections belong to: a child that shares its
 * parent's memory (vfork) is not it, and makes connections of its own
 * for each call. */
std::atomic<pid_t> owner{ 0 };

/* Whether the call runs in a child that shares the process's memory:
 * asked of the system only once such a child may have been made. */
bool another_process()
{
	return __atomic_load_n(&media_preload_shared_memory,
			       __ATOMIC_RELAXED) &&
	       getpid() != owner.load();
}

/* The threads' connections, for a forked child to close, and for the
 * program's closes to take back: a serial number above the descriptor
 * + 1, 0 for a free slot, and the socket's inode beside it.  The serial
 * tells a connection from a later one that got the same number and the
 * same slot. */
const unsigned max_connections = 4096;
std::atomic<uint64_t> connections[max_connections];
std::atomic<uint64_t> connection_inos[max_connections];
std::atomic<uint32_t> serials{ 0 };

int number_in(uint64_t held)
{
	return (int)(uint32_t)held - 1;
}

/* The numbers below max_connections that are connections, a bit each:
 * a close of the program's looks at one word to see that it is not. */
std::atomic<uint64_t> numbers[max_connections / 64];

bool is_number(unsigned fd)
{
	return fd < max_connections &&
	       (numbers[fd / 64].load(std::memory_order_relaxed) >> fd % 64 &
		1);
}

void set_number(int fd, bool on)
{
	if (fd < 0 || (unsigned)fd >= max_connections)
		return;
	uint64_t bit = (uint64_t)1 << fd % 64;
	if (on)
		numbers[fd / 64].fetch_or(bit);
	else
		numbers[fd / 64].fetch_and(~bit);
}

/* A call's send and receive areas. */
const size_t buffer_size = 2 * wire::max_packet;

/* A connection and its buffer.  ino: the socket's identity, since the
 * descriptor is a number in the program's table, which the program may
 * close (a daemon closing everything, closefrom) or reuse (dup2 over
 * it, an open that got the freed number): only the socket with that
 * inode is still the connection. */
struct connection {
	int fd;
	char *buf;
	unsigned slot;
	uint64_t ino;
	uint64_t held; /* what its slot holds while it is the connection */
};

/* A thread's connections: one for its calls, one for a call a signal
 * handler makes while the thread is inside one, and so on; deeper than
 * that, each call makes a connection of its own.  Constant-initialised:
 * a signal handler may be the first to touch it. */
const unsigned depths = 3;
struct thread_connections {
	connection at[depths];
	unsigned depth; /* calls the thread is inside */
};
thread_local thread_connections mine = { { { -1, nullptr, ~0u, 0, 0 },
					   { -1, nullptr, ~0u, 0, 0 },
					   { -1, nullptr, ~0u, 0, 0 } },
					 0 };

/* Closes a thread's connections when the thread ends. */
pthread_key_t ender;

/* Whether fd is still the socket with inode ino. */
bool still_ours(int fd, uint64_t ino)
{
	struct stat st;
	int saved = errno;
	bool same = fd >= 0 && REAL(fstat)(fd, &st) == 0 &&
		    S_ISSOCK(st.st_mode) && (uint64_t)st.st_ino == ino;
	errno = saved;
	return same;
}

uint64_t inode_of(int fd)
{
	struct stat st;
	return REAL(fstat)(fd, &st) == 0 ? (uint64_t)st.st_ino : 0;
}

/* Whether the connection is still its number: the program's closes
 * and dup2s over it take it back (numbers_released).  A connection with
 * no slot, or above the numbers watched, is asked the system. */
bool held(const connection &c)
{
	if (c.slot < max_connections && (unsigned)c.fd < max_connections)
		return connections[c.slot].load() == c.held;
	return still_ours(c.fd, c.ino);
}

/* Gives the connection up; its descriptor is closed only while it is
 * still the connection, never a file of the program's that took its
 * number. */
void forget(connection &c)
{
	bool ours = true;
	if (c.slot < max_connections) {
		uint64_t was = c.held;
		ours = connections[c.slot].compare_exchange_strong(
			was, uint64_t{ 0 });
		if (ours)
			set_number(c.fd, false);
	}
	c.slot = ~0u;
	if (c.fd >= 0 && ours && still_ours(c.fd, c.ino))
		REAL(close)(c.fd);
	c.fd = -1;
}

/* At exit the exiting thread's connections are closed first, so that a
 * tool that lists the descriptors left open at exit (valgrind's
 * --track-fds) finds none of the library's; a call after this (a later
 * destructor's) connects again. */
__attribute__((destructor)) void leave_at_exit()
{
	if (owner.load() != getpid() || mine.depth != 0)
		return;
	for (connection &c : mine.at)
		forget(c);
}

void thread_ends(void *)
{
	for (connection &c : mine.at) {
		forget(c);
		if (c.buf)
			munmap(c.buf, buffer_size);
		c.buf = nullptr;
	}
}

/* A forked child: its parent's connections are not its own. */
void after_fork()
{
	pid_t parent = owner.load();
	owner.store(getpid());
	for (unsigned i = 0; i < max_connections; i++) {
		uint64_t was = connections[i].exchange(0);
		int fd = number_in(was);
		if (was && still_ours(fd, connection_inos[i].load()))
			REAL(close)(fd);
	}
	for (std::atomic<uint64_t> &w : numbers)
		w.store(0);
	for (connection &c : mine.at) {
		c.fd = -1;
		c.slot = ~0u;
	}
	mine.depth = 0;
	maps_after_fork(parent);
}

/* Whether the join was made (or is being made): by this library's
 * constructor, or by the first call of the program's that looks at the
 * table, when another library's constructor runs before this one's (a
 * library the program links, or a preload of the user's). */
std::atomic<bool> join_begun{ false };

void join_now()
{
	int saved = errno;
	const char *dir = getenv(MACHINE_ENV);
	if (dir && dir[0] == '/' && strlen(dir) + 16 < sizeof(machine_dir)) {
		strcpy(machine_dir, dir);
		char path[PATH_MAX];
		if (snprintf(path, sizeof(path), "%s/table", machine_dir) <
		    (int)sizeof(path))
			joined = the_table.attach(path);
	}
	owner.store(getpid());
	pthread_key_create(&ender, thread_ends);
	pthread_atfork(nullptr, nullptr, after_fork);
	mark_inherited();
	errno = saved;
}

void join_once()
{
	if (!join_begun.exchange(true))
		join_now();
}

__attribute__((constructor(102))) void join_machine()
{
	join_once();
}

/* Whether the system refuses the process its own process_vm calls now
 * (a seccomp filter installed after the first copy). */
bool process_vm_refused()
{
	char from = 1, to = 0;
	struct iovec local = { &to, 1 }, remote = { &from, 1 };
	int saved = errno;
	bool refused =
		process_vm_readv(getpid(), &local, 1, &remote, 1, 0) < 0 &&
		(errno == ENOSYS || errno == EPERM);
	errno = saved;
	return refused;
}

/* The platform's copies of this process's own memory chose their path
 * at the first copy: one that fails because that path was taken away
 * goes through the pipe from then on. */
bool copy_path_lost(unsigned long left)
{
	if (left == 0 || kx::copy_chosen() != kx::COPY_PROCESS_VM ||
	    !process_vm_refused())
		return false;
	return kx::copy_choose(kx::COPY_PIPE) == 0;
}

char *map_buffer()
{
	void *p = mmap(nullptr, buffer_size, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
}

/* Where connections go: the top of the descriptor numbers the process
 * may have (at most 4096, which keeps the system's table small), away
 * from the low numbers a program's own opens and redirections take. */
int connection_floor()
{
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
		return 0;
	rlim_t top = rl.rlim_cur < 4096 ? rl.rlim_cur : 4096;
	return top >= 512 ? (int)(top - 256) : (int)(top / 2);
}

/* Said once per process, on its standard error, as a kernel's refusal
 * has no other way to reach the user. */
std::atomic<bool> told{ false };

void tell(const char *what)
{
	if (told.exchange(true))
		return;
	char line[PATH_MAX + 160];
	int n = snprintf(line, sizeof(line),
			 "media_process: the machine at %s %s\n", machine_dir,
			 what);
	if (n > 0 && write(STDERR_FILENO, line,
			   std::min<size_t>((size_t)n, sizeof(line) - 1)) < 0) {
		/* Nowhere to say it. */
	}
}

/* A new connection to the machine, or -1 with errno EMFILE at the
 * descriptor limit, EIO when the machine cannot be reached. */
int connect_machine()
{
	char path[PATH_MAX];
	int n = snprintf(path, sizeof(path), "%s/socket", machine_dir);
	if (n <= 0 || (size_t)n >= sizeof(path)) {
		errno = EIO;
		return -1;
	}
	int s = wire::join(path, wire::ROLE_PROGRAM, connection_floor());
	if (s >= 0)
		return s;
	if (errno == ETIMEDOUT)
		tell("does not answer (stopped?): its calls fail with EIO");
	else if (errno == EACCES)
		tell("is another user's: not joined");
	if (errno != EMFILE && errno != ENFILE)
		errno = EIO;
	return -1;
}

/* This process's own memory, with the checks the module's own copies
 * make. */
unsigned long own_copy_in(void *, void *to, uint64_t from, unsigned long n)
{
	return client::copy_in(to, (const void *)(uintptr_t)from, n);
}

unsigned long own_copy_out(void *, uint64_t to, const void *from,
			   unsigned long n)
{
	return client::copy_out((void *)(uintptr_t)to, from, n);
}

const call_exchange::memory own = { own_copy_in, own_copy_out, nullptr };

/* The connection and buffer one call uses. */
class line
{
public:
	/* errno says why when false: EMFILE at the descriptor limit, EIO
	 * when the machine cannot be reached. */
	bool take()
	{
		errno = EIO;
		if (!joined || !the_table.serving())
			return false;
		thread_connections &t = mine;
		/* A child that shares its parent's memory touches none of the
		 * parent's. */
		if (another_process())
			return take_temporary();
		unsigned d = t.depth++;
		std::atomic_signal_fence(std::memory_order_seq_cst);
		counted_ = true;
		if (d >= depths)
			return take_temporary();
		connection &c = t.at[d];
		if (!c.buf && !(c.buf = map_buffer()))
			return false;
		if (c.fd >= 0 && !held(c)) {
			/* The program closed or reused its number: the
			 * number is the program's now. */
			c.fd = -1;
			forget(c);
		}
		if (c.fd < 0 && !connect(c))
			return false;
		own_ = &c;
		fd_ = c.fd;
		buf_ = c.buf;
		return true;
	}

	/* A new connection for the thread. */
	bool connect(connection &c)
	{
		c.fd = connect_machine();
		if (c.fd < 0)
			return false;
		c.ino = inode_of(c.fd);
		pthread_setspecific(ender, &mine);
		c.held = (uint64_t)(serials.fetch_add(1) | 1) << 32 |
			 (uint32_t)(c.fd + 1);
		for (unsigned i = 0; i < max_connections; i++) {
			uint64_t free_slot = 0;
			if (connections[i].compare_exchange_strong(free_slot,
								   c.held)) {
				connection_inos[i].store(c.ino);
				c.slot = i;
				set_number(c.fd, true);
				break;
			}
		}
		return true;
	}

	/* The call is over: a broken connection is no use any more. */
	~line()
	{
		if (own_ && broken_)
			forget(*own_);
		if (!own_) {
			if (fd_ >= 0)
				close(fd_);
			if (buf_)
				munmap(buf_, buffer_size);
		}
		/* (A fork from a handler inside this call left the child's
		 * count at 0.) */
		if (counted_ && mine.depth > 0) {
			std::atomic_signal_fence(std::memory_order_seq_cst);
			mine.depth--;
		}
	}

	int fd() const { return fd_; }
	char *in() const { return buf_; }
	char *out() const { return buf_ + wire::max_packet; }
	void broken() { broken_ = true; }
	/* Waits for each packet of the answer this way. */
	void wait_with(const call_exchange::waiter *w) { waiter_ = w; }

	/* Sends, then serves the machine's questions until the answer
	 * comes: its length, or -1. */
	ssize_t ask(const void *data, size_t len, int *got_fd = nullptr,
		    bool cloexec = true)
	{
		if (wire::send_packet(fd_, data, len) < 0 &&
		    !resent(data, len)) {
			broken_ = true;
			return -1;
		}
		return answer(got_fd, cloexec);
	}

	ssize_t answer(int *got_fd = nullptr, bool cloexec = true)
	{
		ssize_t n = call_exchange::await_reply(
			fd_, in(), out(), own, got_fd, cloexec, waiter_);
		if (n < 0)
			broken_ = true;
		return n;
	}

private:
	/* A number closed by a raw system call, which no wrapper saw, is the
	 * program's now: the request goes again over a new connection. */
	bool resent(const void *data, size_t len)
	{
		if (!own_ || still_ours(fd_, own_->ino))
			return false;
		forget(*own_); /* (closes nothing: it is not ours) */
		if (!connect(*own_))
			return false;
		fd_ = own_->fd;
		return wire::send_packet(fd_, data, len) >= 0;
	}

	bool take_temporary()
	{
		fd_ = connect_machine();
		buf_ = fd_ >= 0 ? map_buffer() : nullptr;
		if (fd_ >= 0 && !buf_)
			errno = ENOMEM;
		return buf_ != nullptr;
	}

	connection *own_ = nullptr; /* the thread's, or null: one of its own */
	const call_exchange::waiter *waiter_ = nullptr;
	int fd_ = -1;
	char *buf_ = nullptr;
	bool counted_ = false;
	bool broken_ = false;
};

/*
 * A call's signals.  The calling thread waits for each packet of the
 * machine's answer in poll(2), with its signals as they were: a signal
 * reaches the thread the kernel gives it to, and its handler runs there,
 * which makes the poll fail with EINTR whatever SA_RESTART says (poll is
 * never restarted).  The machine is then told (OP_SIGNAL), and the call's
 * task has a signal pending: the driver's interruptible wait, now or
 * later in the call, returns -ERESTARTSYS, and the call fails with EINTR
 * or is made again as the kernel decides after a handler (restarts).  A
 * signal whose default action ends the program ends it, which the
 * machine sees as the connection's end; an ignored one, or a stop, breaks
 * nothing.
 */
class signal_wait
{
public:
	signal_wait()
	{
		w_.until_readable = [](void *self, int sock) {
			static_cast<signal_wait *>(self)->until_readable(sock);
		};
		w_.self = this;
	}
	signal_wait(const signal_wait &) = delete;
	signal_wait &operator=(const signal_wait &) = delete;

	const call_exchange::waiter *waiter() const { return &w_; }

	/* For the call's result *r: whether the call is made again, as the
	 * kernel decides on the way back to the program when a handler ran
	 * after a signal broke the driver's wait: EINTR when the driver's
	 * code asks it (ERESTARTNOHAND), or the handler was installed
	 * without SA_RESTART (ERESTARTSYS); the same call again for
	 * ERESTARTNOINTR, and for ERESTARTSYS under SA_RESTART.  With no
	 * handler run, the code is the call's result, as the kernel's is
	 * then. */
	bool restarts(int64_t *r) const
	{
		bool code = *r == -wire::restart_sys ||
			    *r == -wire::restart_no_intr ||
			    *r == -wire::restart_no_hand ||
			    *r == -wire::restart_block;
		if (!code || !handled_)
			return false;
		bool intr = *r == -wire::restart_no_hand ||
			    *r == -wire::restart_block ||
			    (*r == -wire::restart_sys && interrupts_);
		if (!intr)
			return true;
		*r = -EINTR;
		return false;
	}

private:
	void until_readable(int sock)
	{
		int saved = errno;
		for (;;) {
			struct pollfd p = { sock, POLLIN, 0 };
			if (REAL(poll)(&p, 1, -1) >= 0 || errno != EINTR)
				break;
			/* A handler ran on this thread. */
			if (!handled_)
				interrupts_ = !every_handler_restarts();
			handled_ = true;
			wire::signal_note note = { { wire::OP_SIGNAL, 0 },
						   0,
						   0 };
			wire::send_packet(sock, &note, sizeof(note));
		}
		errno = saved;
	}

	/* Signals the system sends on a fault of the thread's own: never
	 * the one that came during a wait. */
	static bool from_a_fault(int s)
	{
		return s == SIGSEGV || s == SIGBUS || s == SIGILL ||
		       s == SIGFPE || s == SIGTRAP || s == SIGSYS;
	}

	/* Whether every handler that could have run was installed with
	 * SA_RESTART: which signal came the poll does not say, so a
	 * program with handlers of both kinds gets EINTR. */
	static bool every_handler_restarts()
	{
		sigset_t mask;
		pthread_sigmask(SIG_BLOCK, nullptr, &mask);
		for (int s = 1; s < NSIG; s++) {
			struct sigaction sa;
			if (s == SIGKILL || s == SIGSTOP || from_a_fault(s) ||
			    sigismember(&mask, s) == 1 ||
			    sigaction(s, nullptr, &sa) != 0)
				continue;
			if (sa.sa_handler == SIG_DFL ||
			    sa.sa_handler == SIG_IGN)
				continue;
			if (!(sa.sa_flags & SA_RESTART))
				return false;
		}
		return true;
	}

	call_exchange::waiter w_;
	bool handled_ = false;
	bool interrupts_ = false;
};

} /* namespace */

bool connection_number(int fd)
{
	return fd >= 0 && is_number((unsigned)fd);
}

void numbers_released(unsigned first, unsigned last)
{
	if (first >= max_connections)
		return;
	if (last >= max_connections)
		last = max_connections - 1;
	for (unsigned fd = first; fd <= last; fd++) {
		if (fd % 64 == 0 && last - fd >= 63 &&
		    numbers[fd / 64].load(std::memory_order_relaxed) == 0) {
			fd += 63;
			continue;
		}
		if (!is_number(fd))
			continue;
		/* A child that shares the memory (vfork) closes its own
		 * table's descriptors, not the process's. */
		if (another_process())
			return;
		set_number((int)fd, false);
		for (std::atomic<uint64_t> &slot : connections) {
			uint64_t v = slot.load();
			if (v && number_in(v) == (int)fd)
				slot.compare_exchange_strong(v, uint64_t{ 0 });
		}
	}
}

/* The module's copies, on the process's own memory: the same range check
 * (access_ok), the same fault-exact copy. */
unsigned long copy_in(void *to, const void *from, unsigned long n)
{
	if (n == 0)
		return 0;
	if (!access_ok(VERIFY_READ, from, n))
		return n;
	int saved = errno;
	unsigned long left = kx::own_copy_in(to, from, n);
	if (copy_path_lost(left))
		left = kx::own_copy_in(to, from, n);
	errno = saved;
	return left;
}

unsigned long copy_out(void *to, const void *from, unsigned long n)
{
	if (n == 0)
		return 0;
	if (!access_ok(VERIFY_WRITE, to, n))
		return n;
	int saved = errno;
	unsigned long left = kx::own_copy_out(to, from, n);
	if (copy_path_lost(left))
		left = kx::own_copy_out(to, from, n);
	errno = saved;
	return left;
}

const node_table::reader *table()
{
	if (__builtin_expect(!join_begun.load(std::memory_order_relaxed), 0))
		join_once();
	return joined ? &the_table : nullptr;
}

void standin_path(unsigned slot, char *out, size_t size)
{
	snprintf(out, size, "%s/node.%u", machine_dir, slot);
}

bool module_fd(int fd, struct stat *st, node_table::file_info *file,
	       node_table::node_info *node, bool unmarked)
{
	if (__builtin_expect(!marked(fd) && !unmarked, 1) || !joined ||
	    !the_table.has_files())
		return false;
	int saved = errno;
	bool is = REAL(fstat)(fd, st) == 0 &&
		  (S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode)) &&
		  the_table.find_file((uint64_t)st->st_dev,
				      (uint64_t)st->st_ino, file, node) >= 0;
	if (is)
		mark(fd);
	else if (!unmarked)
		unmark(fd);
	errno = saved;
	return is;
}

/* The module oopsed in the thread's call: the kernel ends the task, as
 * do_exit(SIGSEGV) does.  The thread alone ends, with the others going
 * on; the process's last thread ends it killed by SIGSEGV, without a
 * core, whatever handler it had. */
[[noreturn]] static void end_as_oopsed()
{
	unsigned threads = 0;
	if (DIR *d = opendir("/proc/self/task")) {
		while (struct dirent *e = readdir(d))
			threads += e->d_name[0] != '.';
		closedir(d);
	}
	if (threads > 1)
		for (;;)
			syscall(SYS_exit, SIGSEGV);
	struct rlimit none = { 0, 0 };
	setrlimit(RLIMIT_CORE, &none);
	signal(SIGSEGV, SIG_DFL);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGSEGV);
	pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
	for (;;)
		raise(SIGSEGV);
}

namespace
{

/* One sending of the open: the descriptor, or -1 with errno, or -2 with
 * the machine's restart code in *code. */
int open_once(const char *path, int flags, unsigned mode, signal_wait &signals,
	      int64_t *code)
{
	line l;
	if (!l.take())
		return -1;
	l.wait_with(signals.waiter());
	size_t len = strlen(path) + 1;
	wire::open_request rq = { { wire::OP_OPEN, 0 }, flags, mode };
	memcpy(l.out(), &rq, sizeof(rq));
	memcpy(l.out() + sizeof(rq), path, len);
	int fd = -1;
	ssize_t n =
		l.ask(l.out(), sizeof(rq) + len, &fd, (flags & O_CLOEXEC) != 0);
	wire::open_reply rp;
	if (n != (ssize_t)sizeof(rp)) {
		if (fd >= 0)
			close(fd);
		l.broken();
		errno = EIO;
		return -1;
	}
	memcpy(&rp, l.in(), sizeof(rp));
	if (rp.oopsed) {
		if (fd >= 0)
			close(fd);
		end_as_oopsed();
	}
	if (rp.result < 0 || fd < 0) {
		if (fd >= 0)
			close(fd);
		*code = rp.result;
		/* A descriptor that could not be taken: the open's file is
		 * released with it, as the kernel's open gives EMFILE. */
		errno = rp.result < 0 ? -rp.result : fd == -2 ? EMFILE : EIO;
		return rp.result < 0 ? -2 : -1;
	}
	mark(fd);
	return fd;
}

} /* namespace */

/* A driver's open may sleep too (on a mutex, say): a signal breaks it as
 * it breaks a call. */
int open_node(const char *path, int flags, unsigned mode)
{
	int saved = errno;
	for (;;) {
		int64_t code = 0;
		int fd;
		bool again = false;
		{
			signal_wait signals;
			fd = open_once(path, flags, mode, signals, &code);
			if (fd == -2) {
				again = signals.restarts(&code);
				errno = (int)-code;
			}
		}
		if (again)
			continue;
		if (fd < 0)
			return -1;
		errno = saved;
		return fd;
	}
}

ssize_t exchange(const void *request, size_t len, void *reply, size_t cap,
		 int *fd)
{
	int saved = errno;
	*fd = -1;
	line l;
	if (!l.take())
		return -1;
	ssize_t n = l.ask(request, len, fd, true);
	if (n < 0) {
		errno = EIO;
		return -1;
	}
	memcpy(reply, l.in(), std::min((size_t)n, cap));
	errno = saved;
	return n;
}

void oopsed()
{
	end_as_oopsed();
}

namespace
{

/* One sending of the call: true with the module's result in *result, or
 * false with errno. */
bool run_once(const call &c, signal_wait &signals, int64_t *result)
{
	line l;
	if (!l.take())
		return false;
	l.wait_with(signals.waiter());
	wire::call_request rq = {};
	rq.h.op = c.op;
	rq.dev = (uint64_t)c.st->st_dev;
	rq.ino = (uint64_t)c.st->st_ino;
	rq.arg = c.arg;
	rq.offset = c.offset;
	rq.count = c.count;
	rq.cmd = c.cmd;
	rq.whence = c.whence;
	size_t len = call_exchange::fill_window(l.out(), rq, c.window_addr,
						c.window_len, c.write_addr,
						c.write_len, own);
	memcpy(l.out(), &rq, sizeof(rq));
	int fresh = -1;
	ssize_t n = l.ask(l.out(), len, &fresh, true);
	wire::call_reply rp;
	if (n >= (ssize_t)sizeof(rp)) {
		memcpy(&rp, l.in(), sizeof(rp));
		if (rp.ask_unread) {
			/* A socket's seek: how much waits, while the machine
			 * feeds no more. */
			int waiting = 0;
			REAL(ioctl)(c.fd, FIONREAD, &waiting);
			wire::call_request u = {};
			u.h.op = wire::OP_UNREAD;
			u.unread = waiting > 0 ? (uint32_t)waiting : 0;
			n = l.ask(&u, sizeof(u), &fresh, true);
			if (n >= (ssize_t)sizeof(rp))
				memcpy(&rp, l.in(), sizeof(rp));
		}
	}
	if (n < (ssize_t)sizeof(rp)) {
		if (fresh >= 0)
			close(fresh);
		errno = EIO;
		return false;
	}
	/* No answer brings a descriptor: the program's own are never
	 * replaced. */
	if (fresh >= 0)
		close(fresh);
	if (rp.oopsed)
		end_as_oopsed();
	/* The memory the call wrote. */
	call_exchange::apply_writes(l.in(), n, rp, own);
	/* The content from before a seek goes. */
	for (uint32_t left = rp.discard; left > 0;) {
		char scrap[4096];
		ssize_t got =
			recv(c.fd, scrap, std::min<size_t>(left, sizeof(scrap)),
			     MSG_DONTWAIT);
		if (got <= 0)
			break;
		left -= (uint32_t)got;
	}
	*result = rp.result;
	return true;
}

} /* namespace */

int64_t run_call(const call &c)
{
	int saved = errno;
	for (;;) {
		int64_t r = 0;
		bool again;
		{
			signal_wait signals;
			if (!run_once(c, signals, &r))
				return -1;
			again = signals.restarts(&r);
		}
		if (again)
			continue;
		if (r < 0) {
			errno = (int)-r;
			return -1;
		}
		errno = saved;
		return r;
	}
}

int64_t watch_call(uint32_t op, uint64_t dev, uint64_t ino, uint64_t arg,
		   uint32_t cmd, uint64_t count, int *fd)
{
	*fd = -1;
	int saved = errno;
	line l;
	if (!l.take())
		return -1;
	wire::call_request rq = {};
	rq.h.op = op;
	rq.dev = dev;
	rq.ino = ino;
	rq.arg = arg;
	rq.cmd = cmd;
	rq.count = count;
	memcpy(l.out(), &rq, sizeof(rq));
	int got = -1;
	ssize_t n = l.ask(l.out(), sizeof(rq), &got, true);
	wire::call_reply rp;
	if (n < (ssize_t)sizeof(rp)) {
		if (got >= 0)
			close(got);
		errno = EIO;
		return -1;
	}
	memcpy(&rp, l.in(), sizeof(rp));
	if (rp.oopsed)
		end_as_oopsed();
	if (rp.result < 0) {
		if (got >= 0)
			close(got);
		errno = (int)-rp.result;
		return -1;
	}
	if (got == -2) {
		errno = EMFILE;
		return -1;
	}
	*fd = got;
	errno = saved;
	return rp.result;
}

bool read_memory(void *to, const void *from, size_t n)
{
	return copy_in(to, from, (unsigned long)n) == 0;
}

long string_length(const char *s, size_t max)
{
	uintptr_t at = (uintptr_t)s;
	size_t len = 0;
	while (len < max) {
		char piece[wire::block];
		size_t step = wire::block - (at + len) % wire::block;
		if (step > max - len)
			step = max - len;
		if (copy_in(piece, (const void *)(at + len),
			    (unsigned long)step) != 0)
			return -1;
		const void *nul = memchr(piece, '\0', step);
		if (nul)
			return (long)(len +
				      (size_t)((const char *)nul - piece));
		len += step;
	}
	return (long)max;
}

} /* namespace client */
