/* Sleeping mutex: waiters block until the holder unlocks. */
#ifndef PLATFORM_LINUX_MUTEX_H
#define PLATFORM_LINUX_MUTEX_H

#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lock_class_key {
	char unused;
};

struct mutex {
	u32 state; /* 0 free, 1 held, 2 held with waiters */
	const char *name;
};

void __mutex_init(struct mutex *lock, const char *name,
		  struct lock_class_key *key);
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);

#define mutex_init(m)                               \
	do {                                        \
		static struct lock_class_key __key; \
		__mutex_init((m), #m, &__key);      \
	} while (0)

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_MUTEX_H */
