/* Sleeping locks: the mutex and the counting semaphore, both waiting in
 * the host's futex so that waiters sleep instead of spinning. */
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux/mutex.h"
#include "linux/semaphore.h"

namespace kx
{

static void futex_wait(u32 *word, u32 expected)
{
	syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr,
		0);
}

static void futex_wake(u32 *word, int waiters)
{
	syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr,
		0);
}

} /* namespace kx */

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *)
{
	__atomic_store_n(&lock->state, 0u, __ATOMIC_RELAXED);
	lock->name = name;
}

void mutex_lock(struct mutex *lock)
{
	u32 c = 0;
	if (__atomic_compare_exchange_n(&lock->state, &c, 1u, false,
					__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return;
	/* Contended: mark that a waiter sleeps, then sleep until free. */
	if (c != 2)
		c = __atomic_exchange_n(&lock->state, 2u, __ATOMIC_ACQUIRE);
	while (c != 0) {
		kx::futex_wait(&lock->state, 2u);
		c = __atomic_exchange_n(&lock->state, 2u, __ATOMIC_ACQUIRE);
	}
}

void mutex_unlock(struct mutex *lock)
{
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
