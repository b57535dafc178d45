/* Work queues: functions run in process context on a queue's kernel
 * thread, one after another in the order queued; a delayed work item is
 * queued when its timer expires. */
#ifndef PLATFORM_LINUX_WORKQUEUE_H
#define PLATFORM_LINUX_WORKQUEUE_H

#include "linux/timer.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

#define WORK_STRUCT_PENDING_BIT 0

struct work_struct {
	unsigned long data;	  /* bit 0: pending */
	struct work_struct *next; /* in its queue, while queued */
	work_func_t func;
	void *wq; /* the queue it was last queued on */
};

struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
};

struct workqueue_struct;

/* The timer function of every delayed item. */
void delayed_work_timer_fn(unsigned long data);

#define __WORK_INITIALIZER(n, f)   \
	{                          \
		0, NULL, (f), NULL \
	}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
#define __DELAYED_WORK_INITIALIZER(n, f)              \
	{                                             \
		__WORK_INITIALIZER((n).work, (f)),    \
			TIMER_INITIALIZER(NULL, 0, 0) \
	}
#define DECLARE_DELAYED_WORK(n, f) \
	struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f)

#define INIT_WORK(_work, _func)          \
	do {                             \
		(_work)->data = 0;       \
		(_work)->next = NULL;    \
		(_work)->func = (_func); \
		(_work)->wq = NULL;      \
	} while (0)
#define INIT_DELAYED_WORK(_work, _func)             \
	do {                                        \
		INIT_WORK(&(_work)->work, (_func)); \
		init_timer(&(_work)->timer);        \
	} while (0)

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return (struct delayed_work *)((char *)work -
				       __builtin_offsetof(struct delayed_work,
							  work));
}

#define work_pending(work) \
	((__atomic_load_n(&(work)->data, __ATOMIC_ACQUIRE) & 1UL) != 0)
#define delayed_work_pending(w) work_pending(&(w)->work)

/* Made with a kernel thread of its own, named name; null when no thread
 * could be made. */
struct workqueue_struct *alloc_workqueue(const char *name, unsigned int flags,
					 int max_active);
#define create_workqueue(name) alloc_workqueue((name), 0, 1)
#define create_singlethread_workqueue(name) alloc_workqueue((name), 0, 1)
#define create_freezable_workqueue(name) alloc_workqueue((name), 0, 1)
/* Runs what is queued, then ends the thread. */
void destroy_workqueue(struct workqueue_struct *wq);

/* 1 when queued, 0 when it was pending already. */
int queue_work(struct workqueue_struct *wq, struct work_struct *work);
int queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *work,
		       unsigned long delay);
/* On the kernel's own queue, "events". */
int schedule_work(struct work_struct *work);
int schedule_delayed_work(struct delayed_work *work, unsigned long delay);

/* Waits until the work queued before the call has run. */
void flush_workqueue(struct workqueue_struct *wq);
void flush_scheduled_work(void);
/* Waits until the item is neither pending nor running: 1 when it was
 * pending. */
int flush_work(struct work_struct *work);
/* Takes it off its queue, and waits when it runs: 1 when it was pending. */
int cancel_work_sync(struct work_struct *work);
/* Disarms its timer: 1 when it was pending there; the item may be on its
 * queue or running still. */
int cancel_delayed_work(struct delayed_work *work);
int cancel_delayed_work_sync(struct delayed_work *work);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_WORKQUEUE_H */
