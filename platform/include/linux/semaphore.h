/* Counting semaphore: down waits, uninterruptibly, while the count is 0.
 * It has no owner: any thread may up what another took down. */
#ifndef PLATFORM_LINUX_SEMAPHORE_H
#define PLATFORM_LINUX_SEMAPHORE_H

#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct semaphore {
	u32 count;
	u32 waiters; /* threads about to sleep or asleep in down */
};

#define DEFINE_SEMAPHORE(name) struct semaphore name = { 1, 0 }

static inline void sema_init(struct semaphore *sem, int val)
{
	sem->count = (u32)val;
	sem->waiters = 0;
}

void down(struct semaphore *sem);
void up(struct semaphore *sem);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_SEMAPHORE_H */
