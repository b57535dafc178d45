/*
 * Copies of the process's own memory that fail where the memory cannot be
 * reached, byte-exact, as a kernel's copies to and from a process do.
 *
 * A kernel finds a bad user address through the fault it raises.  Here
 * the system finds it for us: the bytes are copied by a system call that
 * answers -EFAULT, or copies less, where an address cannot be read or
 * written.  No signal handler is installed, so the program's own handlers,
 * alternate stacks and blocked signals stay exactly as it set them.
 *
 * Where the system has them, process_vm_readv and process_vm_writev on
 * the process itself copy a whole range at once and stop at the first
 * page they cannot reach.  Where it does not (the target's emulator
 * answers them with -ENOSYS), the bytes pass through a pipe of the
 * library's: written in from one side, read out into the other, a block
 * at a time, so that a bad block fails whole; a block that did not arrive
 * is drained from the pipe before the copy returns.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/own_memory/own_memory.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "asm/uaccess.h"
#include "platform/plain_mutex.h"

namespace kx
{
namespace
{

std::atomic<int> chosen{ COPY_FIRST_CHOICE };
/* The process's own id, for process_vm_*: renewed in a forked child. */
std::atomic<pid_t> self{ 0 };

/* The pipe, made at its first use, shared under its lock.  A forked
 * child makes its own: the parent's would carry both processes' bytes. */
plain_mutex pipe_lock;
int pipe_ends[2] GUARDED_BY(pipe_lock) = { -1, -1 };

/* The fork runs with the lock held, so that no copy is halfway through
 * the pipe in the child. */
void before_fork() ACQUIRE(pipe_lock)
{
	pipe_lock.lock();
}

void after_fork_parent() RELEASE(pipe_lock)
{
	pipe_lock.unlock();
}

void after_fork_child() RELEASE(pipe_lock)
{
	self.store(getpid(), std::memory_order_relaxed);
	if (pipe_ends[0] >= 0) {
		close(pipe_ends[0]);
		close(pipe_ends[1]);
		pipe_ends[0] = pipe_ends[1] = -1;
	}
	pipe_lock.unlock();
}

/* A forked child renews the id and makes its own pipe. */
void watch_forks()
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	pthread_once(&once, [] {
		pthread_atfork(before_fork, after_fork_parent,
			       after_fork_child);
	});
}

pid_t own_pid()
{
	pid_t pid = self.load(std::memory_order_relaxed);
	if (!pid) {
		pid = getpid();
		self.store(pid, std::memory_order_relaxed);
	}
	return pid;
}

/* Whether the process runs under valgrind, whose memcheck does not see
 * what process_vm_writev writes into the process itself (it takes the
 * destination for another process's), but does see what
 * process_vm_readv writes into its local side. */
bool under_valgrind()
{
	/* 0 not asked yet, 1 no, 2 yes: asked again by a racing thread,
	 * with the same answer (a guarded static would need the C++ run
	 * time, which the preload does without). */
	static std::atomic<int> known{ 0 };
	int k = known.load(std::memory_order_relaxed);
	if (!k) {
		const char *p = getenv("LD_PRELOAD");
		k = p && strstr(p, "/vgpreload_") != nullptr ? 2 : 1;
		known.store(k, std::memory_order_relaxed);
	}
	return k == 2;
}

/* Bytes copied by process_vm_* with process pid: the user side is
 * remote, the module's side local.  A range whose first page cannot be
 * reached copies none. */
unsigned long vm_copy_with(pid_t pid, void *to, const void *from,
			   unsigned long n, bool out)
{
	struct iovec local = { const_cast<void *>(out ? from : to), n };
	struct iovec remote = { out ? to : const_cast<void *>(from), n };
	ssize_t done;

	do {
		done = out ? process_vm_writev(pid, &local, 1, &remote, 1, 0)
			   : process_vm_readv(pid, &local, 1, &remote, 1, 0);
	} while (done < 0 && errno == EINTR);
	if (out && done > 0 && pid == own_pid() && under_valgrind()) {
		/* The bytes written, read back onto themselves: memcheck
		 * takes them as written. */
		struct iovec same = { to, (size_t)done };
		int saved = errno;
		process_vm_readv(own_pid(), &same, 1, &same, 1, 0);
		errno = saved;
	}
	return done > 0 ? (unsigned long)done : 0;
}

unsigned long vm_copy(void *to, const void *from, unsigned long n, bool out)
{
	return vm_copy_with(own_pid(), to, from, n, out);
}

bool vm_works()
{
	char from = 1, to = 0;
	return vm_copy(&to, &from, 1, false) == 1 && to == 1;
}

/* Empties the pipe after a block that did not get through. */
void drain_locked() REQUIRES(pipe_lock)
{
	char scrap[KX_PROTECTION_BLOCK];
	while (read(pipe_ends[0], scrap, sizeof(scrap)) > 0)
		;
}

ssize_t retried(ssize_t (*io)(int, void *, size_t), int fd, void *buf, size_t n)
{
	ssize_t r;
	do
		r = io(fd, buf, n);
	while (r < 0 && errno == EINTR);
	return r;
}

ssize_t write_end(int fd, void *buf, size_t n)
{
	return write(fd, buf, n);
}

/* Bytes copied through the pipe, a block of the user side at a time: the
 * system reads the source as it writes the pipe and writes the
 * destination as it reads it, and answers -EFAULT for a block it cannot
 * reach.  user is the process's end of the copy. */
unsigned long pipe_copy(void *to, const void *from, unsigned long n,
			uintptr_t user)
{
	plain_lock hold(pipe_lock);
	unsigned long done = 0;

	/* Non-blocking: a block (at most PIPE_BUF) always fits an empty
	 * pipe, and draining ends when the pipe is empty. */
	if (pipe_ends[0] < 0 && pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) {
		pipe_ends[0] = pipe_ends[1] = -1;
		return 0;
	}
	while (done < n) {
		size_t block =
			(size_t)(KX_PROTECTION_BLOCK -
				 ((user + done) & (KX_PROTECTION_BLOCK - 1)));
		if (block > n - done)
			block = n - done;
		ssize_t in =
			retried(write_end, pipe_ends[1],
				(char *)const_cast<void *>(from) + done, block);
		if (in != (ssize_t)block) {
			if (in > 0)
				drain_locked();
			break;
		}
		ssize_t out =
			retried(read, pipe_ends[0], (char *)to + done, block);
		if (out != (ssize_t)block) {
			drain_locked();
			if (out > 0)
				done += (unsigned long)out;
			break;
		}
		done += block;
	}
	return done;
}

enum copy_path path()
{
	int p = chosen.load(std::memory_order_relaxed);
	if (p != COPY_FIRST_CHOICE)
		return (enum copy_path)p;
	watch_forks();
	p = vm_works() ? COPY_PROCESS_VM : COPY_PIPE;
	chosen.store(p, std::memory_order_relaxed);
	return (enum copy_path)p;
}

/* Every access to the calling process's memory is one of these two: the
 * bytes read from its from, and the bytes written to its to. */
unsigned long user_read(void *to, const void *from, unsigned long n)
{
	if (path() == COPY_PROCESS_VM)
		return vm_copy(to, from, n, false);
	return pipe_copy(to, from, n, (uintptr_t)from);
}

unsigned long user_write(void *to, const void *from, unsigned long n)
{
	if (path() == COPY_PROCESS_VM)
		return vm_copy(to, from, n, true);
	return pipe_copy(to, from, n, (uintptr_t)to);
}

/* The two ways into a process's memory that a copy out uses: its own,
 * or another's (whose id is self). */
struct memory_path {
	unsigned long (*read)(void *self, void *to, const void *from,
			      unsigned long n);
	unsigned long (*write)(void *self, void *to, const void *from,
			       unsigned long n);
	void *self;
};

unsigned long own_read(void *, void *to, const void *from, unsigned long n)
{
	return user_read(to, from, n);
}

unsigned long own_write(void *, void *to, const void *from, unsigned long n)
{
	return user_write(to, from, n);
}

unsigned long other_read(void *self, void *to, const void *from,
			 unsigned long n)
{
	return vm_copy_with((pid_t)(intptr_t)self, to, from, n, false);
}

unsigned long other_write(void *self, void *to, const void *from,
			  unsigned long n)
{
	return vm_copy_with((pid_t)(intptr_t)self, to, from, n, true);
}

/* Whether the byte at at takes a write: it is read and written back as it
 * was.  Only the copy's own destination is probed, which the copy then
 * overwrites. */
bool writable(const memory_path &m, uintptr_t at)
{
	char byte;
	return m.read(m.self, &byte, (const void *)at, 1) == 1 &&
	       m.write(m.self, (void *)at, &byte, 1) == 1;
}

/* The bytes not copied out: none are when any block of the range cannot
 * be written. */
unsigned long copy_out_with(const memory_path &m, void *to, const void *from,
			    unsigned long n)
{
	const uintptr_t start = (uintptr_t)to;

	/* The first block fails whole by itself; every later one is checked
	 * first, so that a record that cannot be written whole is not
	 * written at all. */
	for (uintptr_t at =
		     (start & ~(KX_PROTECTION_BLOCK - 1)) + KX_PROTECTION_BLOCK;
	     at - start < n; at += KX_PROTECTION_BLOCK)
		if (!writable(m, at))
			return n;
	return n - m.write(m.self, to, from, n);
}

} /* namespace */

unsigned long own_copy_out(void *to, const void *from, unsigned long n)
{
	return copy_out_with({ own_read, own_write, nullptr }, to, from, n);
}

unsigned long process_copy_in(pid_t pid, void *to, const void *from,
			      unsigned long n)
{
	return n - other_read((void *)(intptr_t)pid, to, from, n);
}

unsigned long process_copy_out(pid_t pid, void *to, const void *from,
			       unsigned long n)
{
	return copy_out_with({ other_read, other_write, (void *)(intptr_t)pid },
			     to, from, n);
}

unsigned long own_copy_in(void *to, const void *from, unsigned long n)
{
	return n - user_read(to, from, n);
}

int copy_choose(enum copy_path p)
{
	watch_forks();
	if (p == COPY_PROCESS_VM && !vm_works())
		return -ENOSYS;
	chosen.store(p, std::memory_order_relaxed);
	return 0;
}

enum copy_path copy_chosen()
{
	return path();
}

} /* namespace kx */
