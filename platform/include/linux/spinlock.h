/* Spinlocks: a holder must not sleep, and other CPUs spin until it lets
 * go.  Checked as a debug kernel checks them (spinlock.cpp): locking a lock
 * the caller holds, unlocking one that is not locked or that another
 * thread holds, a lock never initialised, and sleeping while holding one
 * each print the kernel's "BUG: spinlock ..." report to the log, and the
 * call then goes on as on a single CPU (the chip has one).  A lock taken
 * both in an interrupt handler and with interrupts on gets lockdep's
 * "inconsistent lock state" report, once. */
#ifndef PLATFORM_LINUX_SPINLOCK_H
#define PLATFORM_LINUX_SPINLOCK_H

#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPINLOCK_MAGIC 0xdead4eadu

typedef struct spinlock {
	u32 slock;	   /* 0 free, 1 held */
	u32 magic;	   /* SPINLOCK_MAGIC once initialised */
	u32 owner_cpu;	   /* -1 when free */
	const void *owner; /* the holding thread; null when free */
	const char *name;
	/* The contexts it was taken in, as lockdep records them: taken in
	 * an interrupt handler, taken with interrupts on. */
	u32 usage;
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(lockname)                             \
	{                                                          \
		0, SPINLOCK_MAGIC, 0xffffffffu, NULL, #lockname, 0 \
	}
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

void __raw_spin_lock_init(spinlock_t *lock, const char *name);
#define spin_lock_init(lock) __raw_spin_lock_init((lock), #lock)

void _raw_spin_lock(spinlock_t *lock);
void _raw_spin_unlock(spinlock_t *lock);
int _raw_spin_trylock(spinlock_t *lock);
/* The _irq forms disable interrupts (linux/irqflags.h) while the lock is
 * held, the _bh forms softirqs; _irqsave returns the flags that
 * spin_unlock_irqrestore is given back. */
unsigned long _raw_spin_lock_irqsave(spinlock_t *lock);
void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
void _raw_spin_lock_irq(spinlock_t *lock);
void _raw_spin_unlock_irq(spinlock_t *lock);
void _raw_spin_lock_bh(spinlock_t *lock);
void _raw_spin_unlock_bh(spinlock_t *lock);

#define spin_lock(lock) _raw_spin_lock(lock)
#define spin_unlock(lock) _raw_spin_unlock(lock)
#define spin_trylock(lock) _raw_spin_trylock(lock)
#define spin_lock_irq(lock) _raw_spin_lock_irq(lock)
#define spin_unlock_irq(lock) _raw_spin_unlock_irq(lock)
#define spin_lock_bh(lock) _raw_spin_lock_bh(lock)
#define spin_unlock_bh(lock) _raw_spin_unlock_bh(lock)
#define spin_lock_irqsave(lock, flags)                  \
	do {                                            \
		(flags) = _raw_spin_lock_irqsave(lock); \
	} while (0)
#define spin_unlock_irqrestore(lock, flags) \
	_raw_spin_unlock_irqrestore((lock), (flags))

static inline int spin_is_locked(spinlock_t *lock)
{
	return __atomic_load_n(&lock->slock, __ATOMIC_RELAXED) != 0;
}

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_SPINLOCK_H */
