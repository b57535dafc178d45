/* Completions: a count of "done" events that waiters take one at a time. */
#ifndef PLATFORM_LINUX_COMPLETION_H
#define PLATFORM_LINUX_COMPLETION_H

#include "linux/wait.h"

#ifdef __cplusplus
extern "C" {
#endif

struct completion {
	unsigned int done;
	wait_queue_head_t wait;
};

#define COMPLETION_INITIALIZER(work)                          \
	{                                                     \
		0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait) \
	}
#define DECLARE_COMPLETION(work) \
	struct completion work = COMPLETION_INITIALIZER(work)

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}

#define INIT_COMPLETION(x) ((x).done = 0)

void wait_for_completion(struct completion *x);
/* -ERESTARTSYS on a signal, else 0. */
int wait_for_completion_interruptible(struct completion *x);
/* The jiffies left, or 0 when the timeout ran out. */
unsigned long wait_for_completion_timeout(struct completion *x,
					  unsigned long timeout);
long wait_for_completion_interruptible_timeout(struct completion *x,
					       unsigned long timeout);
/* Takes one done without waiting: 1, or 0 when there was none. */
int try_wait_for_completion(struct completion *x);
int completion_done(struct completion *x);
void complete(struct completion *x);
void complete_all(struct completion *x);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_COMPLETION_H */
