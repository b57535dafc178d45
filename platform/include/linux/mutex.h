/* Sleeping mutex: waiters block until the holder unlocks.
 *
 * Checked as a debug kernel checks its mutexes: a mutex locked again by
 * its holder, unlocked by a thread that does not hold it or when nobody
 * does, or still held when the memory of the module it belongs to goes,
 * gets the kernel's report in the log and on standard error.  The first
 * report turns the checks' reports off, as in the kernel, until the
 * machine is reset. */
#ifndef PLATFORM_LINUX_MUTEX_H
#define PLATFORM_LINUX_MUTEX_H

#include "linux/compiler.h"
#include "linux/types.h"

/* What a lock's class is known by; one for each place that initialises a
 * mutex.  The member only gives the record a size in C and C++ alike. */
#ifdef __cplusplus
extern "C" {
#endif

struct lock_class_key {
	char unused;
};

struct __lock_capability("mutex") mutex
{
	u32 state;		 /* 0 free, 1 held, 2 held with waiters */
	s32 owner;		 /* the holder's task id; 0 when free */
	const void *acquired_at; /* where the holder took it */
	const char *name;	 /* what the checks' reports call it */
};

#ifdef __cplusplus
extern "C" {
#endif

void __mutex_init(struct mutex *lock, const char *name,
		  struct lock_class_key *key);
void mutex_lock(struct mutex *lock) __acquires(lock);
void mutex_unlock(struct mutex *lock) __releases(lock);
/* 0 with the lock taken; -EINTR when a signal came first. */
int mutex_lock_interruptible(struct mutex *lock);
/* The same, broken only by a fatal signal (SIGKILL). */
int mutex_lock_killable(struct mutex *lock);
/* 1 with the lock taken, 0 when it is held. */
int mutex_trylock(struct mutex *lock);

static inline int mutex_is_locked(struct mutex *lock)
{
	return __atomic_load_n(&lock->state, __ATOMIC_RELAXED) != 0;
}

#ifdef __cplusplus
}
#endif

/* A mutex defined unlocked where it is declared, as DEFINE_MUTEX makes
 * one; mutex_init gives a mutex made at run time the same state. */
#define __MUTEX_INITIALIZER(lockname) \
	{                             \
		0, 0, NULL, #lockname \
	}
#define DEFINE_MUTEX(mutexname) \
	struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

#define mutex_init(m)                               \
	do {                                        \
		static struct lock_class_key __key; \
		__mutex_init((m), #m, &__key);      \
	} while (0)

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_MUTEX_H */
