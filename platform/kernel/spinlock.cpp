/*
 * Spinlocks, with the checks of a debug kernel (CONFIG_DEBUG_SPINLOCK and
 * the sleep check of CONFIG_DEBUG_ATOMIC_SLEEP), reported in its words:
 *
 *   BUG: spinlock recursion on CPU#0, prog/1234
 *    lock: 0x55d0c2a4e0c0, .magic: dead4ead, .owner: prog/1234, .owner_cpu: 0
 *
 * for a lock taken again by its holder ("recursion"), unlocked when not
 * locked ("already unlocked") or by a thread that does not hold it ("wrong
 * owner"), used without being initialised ("bad magic", once per lock), or
 * waited for a second without being released ("lockup", once per wait).
 * After a report the call goes on as on the chip's single CPU: a recursive
 * lock does not wait for itself, a wrong owner's unlock releases the lock.
 * The checks cost one compare each on the paths that pass.
 *
 * Between threads of the workstation a held lock is waited for, spinning a
 * little and then yielding the processor.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "linux/printk.h"
#include "linux/spinlock.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/kernel/trace.h"

namespace kx
{

namespace
{

/* Spinlocks the calling thread took, and whether with interrupts
 * "disabled" (the _irqsave form).  One that another thread unlocked (a
 * wrong owner) is no longer held: the lock's owner says so. */
struct held_lock {
	const spinlock_t *lock;
	bool irq;
};
thread_local std::vector<held_lock> held;

long current_tid()
{
	static thread_local long tid = (long)gettid();
	return tid;
}

/* A thread's name, as the kernel's comm. */
void thread_name(long tid, char *buf, size_t len)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/task/%ld/comm", tid);
	FILE *f = fopen(path, "re");
	buf[0] = '\0';
	if (f) {
		if (!fgets(buf, (int)len, f))
			buf[0] = '\0';
		fclose(f);
	}
	for (char *p = buf; *p; p++)
		if (*p == '\n')
			*p = '\0';
	if (!buf[0])
		snprintf(buf, len, "<none>");
}

long owner_of(const spinlock_t *lock)
{
	return (long)(intptr_t)__atomic_load_n(&lock->owner, __ATOMIC_RELAXED);
}

void spin_bug(const spinlock_t *lock, const char *msg)
{
	int saved = errno;
	char me[32], owner_name[32];
	long owner = owner_of(lock);
	thread_name(current_tid(), me, sizeof(me));
	if (owner)
		thread_name(owner, owner_name, sizeof(owner_name));
	printk(KERN_EMERG "BUG: spinlock %s on CPU#0, %s/%ld\n", msg, me,
	       current_tid());
	printk(KERN_EMERG " lock: %p, .magic: %08x, .owner: %s/%ld, "
			  ".owner_cpu: %d\n",
	       (const void *)lock, lock->magic, owner ? owner_name : "<none>",
	       owner ? owner : -1L, (int)lock->owner_cpu);
	errno = saved;
}

void debug_before(spinlock_t *lock)
{
	if (lock->magic != SPINLOCK_MAGIC) {
		spin_bug(lock, "bad magic");
		lock->magic = SPINLOCK_MAGIC;
	}
}

bool try_take(spinlock_t *lock)
{
	u32 free_word = 0;
	return __atomic_compare_exchange_n(&lock->slock, &free_word, 1, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void note_taken(spinlock_t *lock, bool irq)
{
	__atomic_store_n(&lock->owner, (const void *)(intptr_t)current_tid(),
			 __ATOMIC_RELAXED);
	lock->owner_cpu = 0;
	held.push_back({ lock, irq });
}

void forget_held(const spinlock_t *lock)
{
	for (size_t i = held.size(); i-- > 0;)
		if (held[i].lock == lock) {
			held.erase(held.begin() + (long)i);
			return;
		}
}

uint64_t now_ns()
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

void acquire(spinlock_t *lock, bool irq)
{
	debug_before(lock);
	if (owner_of(lock) == current_tid()) {
		spin_bug(lock, "recursion");
		/* One CPU: the holder goes on, holding it once. */
		return;
	}
	if (!try_take(lock)) {
		uint64_t start = now_ns();
		const trace_args waited = { { { "holder", owner_of(lock) } } };
		const uint64_t traced = trace_on() ? trace_now() : 0;
		bool reported = false;
		for (unsigned spins = 0; !try_take(lock); spins++) {
			if (spins < 64)
				continue;
			sched_yield();
			if (!reported && now_ns() - start > 1000000000u) {
				char me[32];
				thread_name(current_tid(), me, sizeof(me));
				printk(KERN_EMERG "BUG: spinlock lockup on "
						  "CPU#0, %s/%ld, %p\n",
				       me, current_tid(), (const void *)lock);
				reported = true;
			}
		}
		trace_complete("lock", "spinlock wait", traced, waited);
	}
	note_taken(lock, irq);
}

void release(spinlock_t *lock)
{
	debug_before(lock);
	if (!__atomic_load_n(&lock->slock, __ATOMIC_RELAXED)) {
		spin_bug(lock, "already unlocked");
		return;
	}
	if (owner_of(lock) != current_tid())
		spin_bug(lock, "wrong owner");
	else
		forget_held(lock);
	__atomic_store_n(&lock->owner, (const void *)nullptr, __ATOMIC_RELAXED);
	lock->owner_cpu = 0xffffffffu;
	__atomic_store_n(&lock->slock, 0, __ATOMIC_RELEASE);
}

} /* namespace */

void might_sleep(const char *service)
{
	bool irqs_off = false;
	for (size_t i = held.size(); i-- > 0;) {
		if (owner_of(held[i].lock) != current_tid()) {
			held.erase(held.begin() + (long)i);
			continue;
		}
		irqs_off = irqs_off || held[i].irq;
	}
	if (held.empty())
		return;
	int saved = errno;
	char me[32];
	thread_name(current_tid(), me, sizeof(me));
	printk(KERN_ERR "BUG: sleeping function called from invalid context "
			"at %s\n",
	       service);
	printk(KERN_ERR "in_atomic(): 1, irqs_disabled(): %d, pid: %ld, "
			"name: %s\n",
	       irqs_off ? 1 : 0, current_tid(), me);
	errno = saved;
}

} /* namespace kx */

extern "C" void __raw_spin_lock_init(spinlock_t *lock, const char *name)
{
	lock->slock = 0;
	lock->magic = SPINLOCK_MAGIC;
	lock->owner_cpu = 0xffffffffu;
	lock->owner = nullptr;
	lock->name = name;
}

extern "C" void _raw_spin_lock(spinlock_t *lock)
{
	kx::acquire(lock, false);
}

extern "C" int _raw_spin_trylock(spinlock_t *lock)
{
	kx::debug_before(lock);
	if (!kx::try_take(lock))
		return 0;
	kx::note_taken(lock, false);
	return 1;
}

extern "C" void _raw_spin_unlock(spinlock_t *lock)
{
	kx::release(lock);
}

extern "C" unsigned long _raw_spin_lock_irqsave(spinlock_t *lock)
{
	kx::acquire(lock, true);
	return 0;
}

extern "C" void _raw_spin_unlock_irqrestore(spinlock_t *lock,
					    unsigned long flags)
{
	(void)flags;
	kx::release(lock);
}
