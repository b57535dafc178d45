/*
 * Sleeping locks: the mutex and the counting semaphore, both waiting in
 * the host's futex so that waiters sleep instead of spinning.
 *
 * The mutex carries the debug kernel's checks.  Its holder's task id and
 * where it took the lock are stored in the mutex, and each thread keeps
 * the mutexes it holds, innermost last, as lockdep keeps a task's held
 * locks.  The uncontended paths pay for a thread-local id, two stores and
 * the held list; every check's report is out of line.
 */
#include "platform/kernel/locks.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "linux/mutex.h"
#include "linux/printk.h"
#include "linux/semaphore.h"
#include "platform/errno_kept.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

/* Out of the platform's namespace: its name is in the warning it gives. */
static void debug_mutex_unlock(struct mutex *lock, const void *ret);

namespace kx
{

namespace
{

/* As lockdep's MAX_LOCK_DEPTH: deeper nesting is not listed. */
const unsigned max_lock_depth = 48;

/* The calling thread as the checks see it: a kernel task.  Trivially
 * made, so that reaching it costs no call. */
struct lock_task {
	s32 pid; /* 0 until first needed */
	unsigned depth;
	struct mutex *held[max_lock_depth];
};

thread_local struct lock_task this_task;

inline s32 current_pid()
{
	s32 pid = this_task.pid;
	if (__builtin_expect(pid == 0, 0))
		pid = this_task.pid = (s32)syscall(SYS_gettid);
	return pid;
}

/* A forked child is a task of its own, and holds what the thread that
 * forked held: those mutexes are its own. */
void renew_pid()
{
	const s32 parent = this_task.pid;
	this_task.pid = 0;
	const s32 child = current_pid();
	for (unsigned i = 0; i < this_task.depth; i++) {
		s32 *owner = &this_task.held[i]->owner;
		if (__atomic_load_n(owner, __ATOMIC_RELAXED) == parent)
			__atomic_store_n(owner, child, __ATOMIC_RELAXED);
	}
}

[[maybe_unused]] const bool fork_watched =
	(pthread_atfork(nullptr, nullptr, renew_pid), true);

inline void held_push(struct mutex *lock)
{
	if (this_task.depth < max_lock_depth)
		this_task.held[this_task.depth++] = lock;
}

/* Mostly the innermost: a lock released out of order is found lower. */
inline void held_pop(struct mutex *lock)
{
	for (unsigned i = this_task.depth; i-- > 0;) {
		if (this_task.held[i] != lock)
			continue;
		memmove(&this_task.held[i], &this_task.held[i + 1],
			(this_task.depth - i - 1) * sizeof(this_task.held[0]));
		this_task.depth--;
		return;
	}
}

void futex_wait(u32 *word, u32 expected)
{
	/* EAGAIN when the word moved first, EINTR on a signal: the caller
	 * looks at the word again either way. */
	errno_kept keep;
	syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr,
		0);
}

/* A wait that a signal breaks: the sender wakes the lock's word, and a
 * wake-up it sent just before the sleep began is made up for by the
 * sleep's end, a tenth of a second later at most. */
void futex_wait_briefly(u32 *word, u32 expected)
{
	errno_kept keep;
	/* The system call's own timespec, of two longs, whatever width the
	 * C library's time_t has. */
	struct {
		long tv_sec;
		long tv_nsec;
	} most = { 0, 100 * 1000 * 1000 };
	syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &most, nullptr,
		0);
}

void futex_wake(u32 *word, int waiters)
{
	errno_kept keep;
	syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr,
		0);
}

/* ---- Reports ------------------------------------------------------------
 * In the words of a debug kernel of the Linux 3.0 series: lockdep's
 * reports and the mutex debugging's warning. */

/* The first report turns the checks off: whether this is it. */
bool debug_locks_off()
{
	return machine().locks.debug_locks.exchange(false);
}

/* The task's name, as the kernel's comm. */
void task_comm(char *comm, size_t len)
{
	char name[17] = "";
	if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0 || !name[0])
		strcpy(name, "?");
	snprintf(comm, len, "%s", name);
}

const char *lock_name(const struct mutex *lock)
{
	return lock->name ? lock->name : "(null)";
}

/* " (name){+.+...}, at: [<ip>] function+0x../0x..": a mutex taken and
 * released in process context only, as lockdep marks its use. */
void print_lock(const char *prefix, const struct mutex *lock, const void *ip)
{
	char where[256];
	describe_address((uintptr_t)ip, where, sizeof(where), true);
	report_line("", "%s (%s){+.+...}, at: [<%08lx>] %s", prefix,
		    lock_name(lock), (unsigned long)(uintptr_t)ip, where);
}

void print_held_locks(const char *comm, s32 pid)
{
	if (this_task.depth == 0) {
		report_line("", "no locks held by %s/%d.", comm, (int)pid);
		return;
	}
	report_line("", "%u lock%s held by %s/%d:", this_task.depth,
		    this_task.depth > 1 ? "s" : "", comm, (int)pid);
	for (unsigned i = 0; i < this_task.depth; i++) {
		char prefix[16];
		snprintf(prefix, sizeof(prefix), " #%u: ", i);
		print_lock(prefix, this_task.held[i],
			   __atomic_load_n(&this_task.held[i]->acquired_at,
					   __ATOMIC_RELAXED));
	}
}

void print_stack_backtrace(const void *ret)
{
	report_line("", "%s", "");
	report_line("", "stack backtrace:");
	report_backtrace("", (uintptr_t)ret);
}

/* lockdep: the holder takes its own lock again, and sleeps on it for
 * ever. */
__attribute__((__noinline__)) void report_recursive(struct mutex *lock,
						    const void *ret)
{
	errno_kept keep;
	if (!debug_locks_off())
		return;
	char comm[32];
	task_comm(comm, sizeof(comm));
	const s32 pid = current_pid();
	const char *name = lock_name(lock);
	report_line("", "%s", "");
	report_line("", "=============================================");
	report_line("", "[ INFO: possible recursive locking detected ]");
	report_line("", "3.0.0 #1");
	report_line("", "---------------------------------------------");
	report_line("", "%s/%d is trying to acquire lock:", comm, (int)pid);
	print_lock("", lock, ret);
	report_line("", "%s", "");
	report_line("", "but task is already holding lock:");
	print_lock("", lock,
		   __atomic_load_n(&lock->acquired_at, __ATOMIC_RELAXED));
	report_line("", "%s", "");
	report_line("", "other info that might help us debug this:");
	report_line("", " Possible unsafe locking scenario:");
	report_line("", "%s", "");
	report_line("", "       CPU0");
	report_line("", "       ----");
	report_line("", "  lock(%s);", name);
	report_line("", "  lock(%s);", name);
	report_line("", "%s", "");
	report_line("", " *** DEADLOCK ***");
	report_line("", "%s", "");
	report_line("", " May be due to missing lock nesting notation");
	report_line("", "%s", "");
	print_held_locks(comm, pid);
	print_stack_backtrace(ret);
}

/* lockdep: a release by a task that holds no such lock. */
__attribute__((__noinline__)) void report_unlock_imbalance(struct mutex *lock,
							   const void *ret)
{
	errno_kept keep;
	if (!debug_locks_off())
		return;
	char comm[32], where[256];
	task_comm(comm, sizeof(comm));
	const s32 pid = current_pid();
	describe_address((uintptr_t)ret, where, sizeof(where), true);
	report_line("", "%s", "");
	report_line("", "=====================================");
	report_line("", "[ BUG: bad unlock balance detected! ]");
	report_line("", "-------------------------------------");
	report_line("", "%s/%d is trying to release lock (%s) at:", comm,
		    (int)pid, lock_name(lock));
	report_line("", "[<%08lx>] %s", (unsigned long)(uintptr_t)ret, where);
	report_line("", "but there are no more locks to release!");
	report_line("", "%s", "");
	report_line("", "other info that might help us debug this:");
	print_held_locks(comm, pid);
	print_stack_backtrace(ret);
}

/* The kernel's WARN: where the check is, its condition, the modules, the
 * backtrace from the service called at ret. */
__attribute__((__noinline__)) void
warn_slowpath(int line, const char *condition, const void *ret)
{
	char caller[256];
	describe_address((uintptr_t)__builtin_return_address(0), caller,
			 sizeof(caller), true);
	report_line(KERN_WARNING, "------------[ cut here ]------------");
	report_line(KERN_WARNING,
		    "WARNING: at platform/kernel/locks.cpp:%d %s()", line,
		    caller);
	report_line("", "DEBUG_LOCKS_WARN_ON(%s)", condition);
	report_line("", "Modules linked in: media_process");
	report_backtrace("", (uintptr_t)ret);
	report_end(KERN_WARNING);
}

/* lockdep: memory that goes with a mutex in it still held. */
__attribute__((__noinline__)) void report_freed_lock(const struct mutex *lock,
						     const void *from,
						     size_t len,
						     const void *ret)
{
	char comm[32];
	task_comm(comm, sizeof(comm));
	const s32 pid = current_pid();
	report_line("", "%s", "");
	report_line("", "=========================");
	report_line("", "[ BUG: held lock freed! ]");
	report_line("", "-------------------------");
	report_line("",
		    "%s/%d is freeing memory %08lx-%08lx, with a lock still "
		    "held there!",
		    comm, (int)pid, (unsigned long)(uintptr_t)from,
		    (unsigned long)((uintptr_t)from + len - 1));
	print_lock("", lock,
		   __atomic_load_n(&lock->acquired_at, __ATOMIC_RELAXED));
	print_held_locks(comm, pid);
	print_stack_backtrace(ret);
}

/* The contended path: mark that a waiter sleeps, then sleep until free.
 * c is what the fast path found. */
__attribute__((__noinline__)) void lock_contended(struct mutex *lock, u32 c)
{
	sleep_noted asleep;
	if (c != 2)
		c = __atomic_exchange_n(&lock->state, 2u, __ATOMIC_ACQUIRE);
	while (c != 0) {
		futex_wait(&lock->state, 2u);
		/* Others may sleep still: the lock stays marked contended,
		 * so that its unlock wakes the next. */
		c = __atomic_exchange_n(&lock->state, 2u, __ATOMIC_ACQUIRE);
	}
}

/* A release that the checks found wrong: reported, and let through. */
__attribute__((__noinline__)) void bad_unlock(struct mutex *lock,
					      const void *ret)
{
	if (__atomic_load_n(&lock->state, __ATOMIC_RELAXED) == 0)
		report_unlock_imbalance(lock, ret);
	else
		::debug_mutex_unlock(lock, ret);
	/* Where the holder itself releases it after another thread did. */
	held_pop(lock);
}

} /* namespace */

void reset_locks()
{
	struct locks_state &ls = machine().locks;
	{
		host_lock hold(ls.lock);
		ls.module_mutexes.clear();
	}
	ls.debug_locks.store(true);
}

void debug_check_no_locks_freed(const void *from, size_t len)
{
	struct locks_state &ls = machine().locks;
	const struct mutex *held = nullptr;
	{
		host_lock hold(ls.lock);
		for (const struct mutex *m : ls.module_mutexes) {
			if ((const char *)m < (const char *)from ||
			    (const char *)m >= (const char *)from + len)
				continue;
			if (__atomic_load_n(&m->state, __ATOMIC_RELAXED)) {
				held = m;
				break;
			}
		}
	}
	errno_kept keep;
	if (held && debug_locks_off())
		report_freed_lock(held, from, len, __builtin_return_address(0));
}

} /* namespace kx */

/* The mutex debugging's check at unlock: the releasing task is not the
 * holder. */
__attribute__((__noinline__)) static void debug_mutex_unlock(struct mutex *lock,
							     const void *ret)
{
	(void)lock;
	kx::errno_kept keep;
	if (!kx::debug_locks_off())
		return;
	kx::warn_slowpath(__LINE__, "lock->owner != current_thread_info()",
			  ret);
}

void __mutex_init(struct mutex *lock, const char *name,
		  struct lock_class_key *key)
{
	(void)key; /* each mutex is checked as a class of its own */
	__atomic_store_n(&lock->state, 0u, __ATOMIC_RELAXED);
	__atomic_store_n(&lock->owner, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&lock->acquired_at, nullptr, __ATOMIC_RELAXED);
	lock->name = name;
	/* A module's mutexes are looked for again when it goes. */
	if (kx::module_data_contains(lock)) {
		struct kx::locks_state &ls = kx::machine().locks;
		kx::host_lock hold(ls.lock);
		ls.module_mutexes.insert(lock);
	}
}

/* The lock itself: what it takes and gives the analysis cannot follow. */
void mutex_lock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	const s32 me = kx::current_pid();
	const void *ret = __builtin_return_address(0);
	kx::might_sleep_at(__FILE__, __LINE__, ret);
	u32 c = 0;
	if (__builtin_expect(!__atomic_compare_exchange_n(
				     &lock->state, &c, 1u, false,
				     __ATOMIC_ACQUIRE, __ATOMIC_RELAXED),
			     0)) {
		/* Only the holder can have stored its own id. */
		if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == me)
			kx::report_recursive(lock, ret);
		kx::trace_call_void(
			"lock", "mutex wait", "holder",
			__atomic_load_n(&lock->owner, __ATOMIC_RELAXED),
			[&] { kx::lock_contended(lock, c); });
	}
	__atomic_store_n(&lock->owner, me, __ATOMIC_RELAXED);
	__atomic_store_n(&lock->acquired_at, ret, __ATOMIC_RELAXED);
	kx::held_push(lock);
}

namespace kx
{
namespace
{

/* The lock, unless a signal comes first (any, or only a fatal one):
 * -EINTR then, and the lock is not taken. */
int mutex_lock_signalled(struct mutex *lock, bool any,
			 const void *ret) NO_THREAD_SAFETY_ANALYSIS
{
	const s32 me = current_pid();
	might_sleep_at(__FILE__, __LINE__, ret);
	u32 c = 0;
	if (__builtin_expect(!__atomic_compare_exchange_n(
				     &lock->state, &c, 1u, false,
				     __ATOMIC_ACQUIRE, __ATOMIC_RELAXED),
			     0)) {
		if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == me)
			report_recursive(lock, ret);
		struct task_struct *ts = get_current();
		struct task &t = task_of(ts);
		bool broken = false;
		trace_call_void(
			"lock", "mutex wait", "holder",
			__atomic_load_n(&lock->owner, __ATOMIC_RELAXED), [&] {
				sleep_noted asleep;
				t.lock_word.store(&lock->state);
				if (c != 2)
					c = __atomic_exchange_n(
						&lock->state, 2u,
						__ATOMIC_ACQUIRE);
				while (c != 0) {
					if (any ? signal_pending(ts)
						: fatal_signal_pending(ts)) {
						broken = true;
						break;
					}
					futex_wait_briefly(&lock->state, 2u);
					c = __atomic_exchange_n(
						&lock->state, 2u,
						__ATOMIC_ACQUIRE);
				}
				t.lock_word.store(nullptr);
			});
		if (broken) {
			/* The word stays marked contended: the holder's
			 * unlock wakes a sleeper that may be left. */
			return -EINTR;
		}
	}
	__atomic_store_n(&lock->owner, me, __ATOMIC_RELAXED);
	__atomic_store_n(&lock->acquired_at, ret, __ATOMIC_RELAXED);
	held_push(lock);
	return 0;
}

} /* namespace */
} /* namespace kx */

int mutex_lock_interruptible(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	return kx::mutex_lock_signalled(lock, true,
					__builtin_return_address(0));
}

int mutex_lock_killable(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	return kx::mutex_lock_signalled(lock, false,
					__builtin_return_address(0));
}

int mutex_trylock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	u32 c = 0;
	if (!__atomic_compare_exchange_n(&lock->state, &c, 1u, false,
					 __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return 0;
	__atomic_store_n(&lock->owner, kx::current_pid(), __ATOMIC_RELAXED);
	__atomic_store_n(&lock->acquired_at, __builtin_return_address(0),
			 __ATOMIC_RELAXED);
	kx::held_push(lock);
	return 1;
}

void mutex_unlock(struct mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	const s32 me = kx::current_pid();
	if (__builtin_expect(
		    __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != me, 0))
		kx::bad_unlock(lock, __builtin_return_address(0));
	else
		kx::held_pop(lock);
	__atomic_store_n(&lock->owner, 0, __ATOMIC_RELAXED);
	if (__atomic_exchange_n(&lock->state, 0u, __ATOMIC_RELEASE) == 2)
		kx::futex_wake(&lock->state, 1);
}

/* A sleeper counts itself in waiters before it sleeps, and up adds to the
 * count before it looks at waiters, both in one total order: either up
 * sees the sleeper and wakes it, or the sleeper's futex sees the count
 * that up added and does not sleep.  So up makes no system call when
 * nobody waits. */
void down(struct semaphore *sem)
{
	for (;;) {
		u32 c = __atomic_load_n(&sem->count, __ATOMIC_RELAXED);
		while (c > 0) {
			if (__atomic_compare_exchange_n(&sem->count, &c, c - 1,
							false, __ATOMIC_ACQUIRE,
							__ATOMIC_RELAXED))
				return;
		}
		__atomic_fetch_add(&sem->waiters, 1u, __ATOMIC_SEQ_CST);
		if (__atomic_load_n(&sem->count, __ATOMIC_SEQ_CST) == 0)
			kx::futex_wait(&sem->count, 0u);
		__atomic_fetch_sub(&sem->waiters, 1u, __ATOMIC_RELAXED);
	}
}

void up(struct semaphore *sem)
{
	__atomic_fetch_add(&sem->count, 1u, __ATOMIC_SEQ_CST);
	if (__atomic_load_n(&sem->waiters, __ATOMIC_SEQ_CST))
		kx::futex_wake(&sem->count, 1);
}
