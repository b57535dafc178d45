/* Kernel threads: a function run in process context on a thread of its
 * own, until it returns; kthread_stop asks it to and waits for that. */
#ifndef PLATFORM_LINUX_KTHREAD_H
#define PLATFORM_LINUX_KTHREAD_H

#include "linux/err.h"
#include "linux/sched.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Made asleep: it starts at its first wake_up_process.  Its name is
 * formatted as printf does, at most 15 characters kept.  An error pointer
 * (-ENOMEM) when no thread could be made. */
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data,
				   const char namefmt[], ...)
	__attribute__((format(printf, 3, 4)));

/* kthread_run(threadfn, data, namefmt, ...): the name's format and its
 * values are the variable part, so that a name without values needs no
 * extension. */
#define kthread_run(threadfn, data, ...)                             \
	__extension__({                                              \
		struct task_struct *__k =                            \
			kthread_create(threadfn, data, __VA_ARGS__); \
		if (!IS_ERR(__k))                                    \
			wake_up_process(__k);                        \
		__k;                                                 \
	})

/* Tells the thread to stop, wakes it and waits until its function
 * returned: that result, or -EINTR for a thread that never started. */
int kthread_stop(struct task_struct *k);
int kthread_should_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_KTHREAD_H */
