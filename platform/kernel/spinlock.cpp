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

#include "linux/hardirq.h"
#include "linux/irqflags.h"
#include "linux/printk.h"
#include "linux/spinlock.h"
#include "platform/errno_kept.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/kernel/trace.h"

namespace kx
{

namespace
{

/* Spinlocks the calling thread took.  One that another thread unlocked
 * (a wrong owner) is no longer held: the lock's owner says so. */
struct held_lock {
	const spinlock_t *lock;
};
thread_local std::vector<held_lock> held;

/* lockdep's usage bits, and the report when a lock has both. */
const u32 used_in_hardirq = 1;
const u32 used_hardirqs_on = 2;
const u32 usage_reported = 4;

void report_inconsistent(spinlock_t *lock, u32 had, const void *ret);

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

/* The usage check: the first lock taken both ways is reported. */
void note_usage(spinlock_t *lock, const void *ret)
{
	u32 now = in_irq() ? used_in_hardirq
			   : (arch_irqs_disabled() ? 0 : used_hardirqs_on);
	if (!now)
		return;
	u32 had = __atomic_fetch_or(&lock->usage, now, __ATOMIC_RELAXED);
	if ((had | now) == (used_in_hardirq | used_hardirqs_on) &&
	    !(had & usage_reported) &&
	    !(__atomic_fetch_or(&lock->usage, usage_reported,
				__ATOMIC_RELAXED) &
	      usage_reported))
		report_inconsistent(lock, had, ret);
}

void note_taken(spinlock_t *lock)
{
	__atomic_store_n(&lock->owner, (const void *)(intptr_t)current_tid(),
			 __ATOMIC_RELAXED);
	lock->owner_cpu = 0;
	held.push_back({ lock });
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

void acquire(spinlock_t *lock, const void *ret)
{
	debug_before(lock);
	note_usage(lock, ret);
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
	note_taken(lock);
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

namespace
{

void report_inconsistent(spinlock_t *lock, u32 had, const void *ret)
{
	errno_kept keep;
	char me[32];
	thread_name(current_tid(), me, sizeof(me));
	bool irq_first = had & used_in_hardirq;
	const char *was = irq_first ? "IN-HARDIRQ-W" : "HARDIRQ-ON-W";
	const char *now = irq_first ? "HARDIRQ-ON-W" : "IN-HARDIRQ-W";
	report_line("", "%s", "");
	report_line("", "=================================");
	report_line("", "[ INFO: inconsistent lock state ]");
	report_line("", "3.0.0 #1");
	report_line("", "---------------------------------");
	report_line("", "inconsistent {%s} -> {%s} usage.", was, now);
	report_line("", "%s/%ld [HC%d[%d]:SC%d[%d]:HE%d:SE%d] takes:", me,
		    current_tid(), in_irq() ? 1 : 0, in_irq() ? 1 : 0,
		    in_softirq() ? 1 : 0, in_softirq() ? 1 : 0,
		    arch_irqs_disabled() ? 0 : 1, in_softirq() ? 0 : 1);
	char where[256];
	describe_address((uintptr_t)ret, where, sizeof(where), true);
	report_line("", " (%s){-.....}, at: [<%08lx>] %s",
		    lock->name ? lock->name : "?",
		    (unsigned long)(uintptr_t)ret, where);
	report_line("", "%s", "");
	report_line("", "other info that might help us debug this:");
	report_line("", " Possible unsafe locking scenario:");
	report_line("", "%s", "");
	report_line("", "       CPU0");
	report_line("", "       ----");
	report_line("", "  lock(%s);", lock->name ? lock->name : "?");
	report_line("", "  <Interrupt>");
	report_line("", "    lock(%s);", lock->name ? lock->name : "?");
	report_line("", "%s", "");
	report_line("", " *** DEADLOCK ***");
	report_line("", "%s", "");
	report_line("", "stack backtrace:");
	report_backtrace("", (uintptr_t)ret);
}

} /* namespace */

unsigned spinlocks_held()
{
	for (size_t i = held.size(); i-- > 0;)
		if (owner_of(held[i].lock) != current_tid())
			held.erase(held.begin() + (long)i);
	return (unsigned)held.size();
}

} /* namespace kx */

extern "C" void __raw_spin_lock_init(spinlock_t *lock, const char *name)
{
	lock->slock = 0;
	lock->magic = SPINLOCK_MAGIC;
	lock->owner_cpu = 0xffffffffu;
	lock->owner = nullptr;
	lock->name = name;
	lock->usage = 0;
}

extern "C" void _raw_spin_lock(spinlock_t *lock)
{
	kx::acquire(lock, __builtin_return_address(0));
}

extern "C" int _raw_spin_trylock(spinlock_t *lock)
{
	kx::debug_before(lock);
	if (!kx::try_take(lock))
		return 0;
	kx::note_usage(lock, __builtin_return_address(0));
	kx::note_taken(lock);
	return 1;
}

extern "C" void _raw_spin_unlock(spinlock_t *lock)
{
	kx::release(lock);
}

extern "C" unsigned long _raw_spin_lock_irqsave(spinlock_t *lock)
{
	unsigned long flags = arch_local_irq_save();
	kx::acquire(lock, __builtin_return_address(0));
	return flags;
}

extern "C" void _raw_spin_unlock_irqrestore(spinlock_t *lock,
					    unsigned long flags)
{
	kx::release(lock);
	arch_local_irq_restore(flags);
}

extern "C" void _raw_spin_lock_irq(spinlock_t *lock)
{
	arch_local_irq_disable();
	kx::acquire(lock, __builtin_return_address(0));
}

extern "C" void _raw_spin_unlock_irq(spinlock_t *lock)
{
	kx::release(lock);
	arch_local_irq_enable();
}

extern "C" void _raw_spin_lock_bh(spinlock_t *lock)
{
	local_bh_disable();
	kx::acquire(lock, __builtin_return_address(0));
}

extern "C" void _raw_spin_unlock_bh(spinlock_t *lock)
{
	kx::release(lock);
	local_bh_enable();
}
