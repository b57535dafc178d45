/* Wait queues: tasks sleep on a queue head until a condition holds, and a
 * wake-up on the head makes them look at it again.  The waits are the
 * kernel's loops over prepare_to_wait, the condition and schedule(), so
 * that a wake-up between the test and the sleep is not lost. */
#ifndef PLATFORM_LINUX_WAIT_H
#define PLATFORM_LINUX_WAIT_H

#include "linux/errno.h"
#include "linux/sched.h"
#include "linux/spinlock.h"

/* What an interrupted sleep returns; the system call is then restarted
 * or fails with EINTR. */
#ifndef ERESTARTSYS
#define ERESTARTSYS 512
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __wait_queue wait_queue_t;
typedef int (*wait_queue_func_t)(wait_queue_t *wait, unsigned mode, int flags,
				 void *key);

#define WQ_FLAG_EXCLUSIVE 0x01

/* An entry links into its head's ring of entries. */
struct __wait_queue {
	/* WQ_FLAG_ bits. DEFINE_WAIT starts them at 0, so an entry is not exclusive until something
	   sets the bit. */
	unsigned int flags;
	void *private_; /* the sleeping task */
	/* Takes the entry itself as its first argument, so one function can serve many sleepers and
	   find the task to wake through private_. */
	wait_queue_func_t func;
	/* An entry on no queue points to itself both ways, as DEFINE_WAIT leaves it. Keep that state
	   when unlinking, since the same entry is handed to prepare_to_wait again on the next round of
	   a wait loop. */
	struct __wait_queue *next, *prev;
};

/* The head is a ring entry of its own: empty when it points to itself. */
struct __wait_queue_head {
	spinlock_t lock;
	/* Used for its links only: its func and private_ are null in the static initializer, so a walk
	   of the ring has to stop when it comes back to this entry and must not call it. */
	struct __wait_queue task_list;
};
typedef struct __wait_queue_head wait_queue_head_t;

/* Makes a head ready for use with no call at run time. Both links hold the address of the head's
   own task_list, which is the empty ring that waitqueue_active tests for, so a zero-filled head is
   not an empty queue. */
#define __WAIT_QUEUE_HEAD_INITIALIZER(name)                                 \
	{                                                                   \
		__SPIN_LOCK_UNLOCKED(name.lock),                            \
		{                                                           \
			0, NULL, NULL, &(name).task_list, &(name).task_list \
		}                                                           \
	}
#define DECLARE_WAIT_QUEUE_HEAD(name) \
	wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

void __init_waitqueue_head(wait_queue_head_t *q, const char *name);
/* Hands on the text of the argument as the queue's name: init_waitqueue_head(&d->wait) passes
   "&d->wait". */
#define init_waitqueue_head(q) __init_waitqueue_head((q), #q)

int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int sync,
			     void *key);
int default_wake_function(wait_queue_t *wait, unsigned mode, int sync,
			  void *key);

/* The entry records the task that runs this line, so it has to be defined by the task that will
   sleep. It is usually a local variable: it must be off the queue before its scope ends, or the
   ring is left pointing into a dead stack frame. */
#define DEFINE_WAIT_FUNC(name, function) \
	wait_queue_t name = { 0, get_current(), function, &(name), &(name) }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

/* Comes before the test of the condition in each round of the loops below. Queueing the entry and
   setting the task state first means that a wake-up arriving after the test makes the following
   schedule() return soon instead of sleeping through it. */
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state);
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait,
			       int state);
/* Needed on every way out of a wait loop, a break on a signal or a timeout included: the task must
   not go on in a sleeping state, nor its entry stay on the queue. */
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait);
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);

/* Looks at the ring without taking q->lock, so the answer is a snapshot that may be old at once. A
   waker that uses it to skip a wake-up must make the condition true before the call; in the other
   order a task could queue itself, find the condition false and sleep with nobody to wake it. */
static inline int waitqueue_active(wait_queue_head_t *q)
{
	return __atomic_load_n(&q->task_list.next, __ATOMIC_SEQ_CST) !=
	       &q->task_list;
}

/* Wakes up to nr_exclusive exclusive waiters, and every other one, that
 * sleep in one of the states of mode. */
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive,
	       void *key);
/* The third argument limits only the exclusive waiters, and 0 stands for no limit, as wake_up_all
   uses it. */
#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, NULL)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, NULL)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, NULL)
/* Passes TASK_INTERRUPTIBLE alone, so it suits sleepers in wait_event_interruptible and its
   timeout form. Tasks in wait_event or wait_event_killable sleep in other states and need wake_up
   or wake_up_all. */
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, NULL)

/* The condition is an expression evaluated anew in each round, while the task is already marked as
   sleeping. It should therefore be cheap, free of side effects that must happen once, and must not
   sleep itself. A wake-up is only a hint: when the condition is still false, the loop queues and
   sleeps again. */
#define __wait_event(wq, condition)                                            \
	do {                                                                   \
		DEFINE_WAIT(__wait);                                           \
		for (;;) {                                                     \
			prepare_to_wait(&(wq), &__wait, TASK_UNINTERRUPTIBLE); \
			if (condition)                                         \
				break;                                         \
			schedule();                                            \
		}                                                              \
		finish_wait(&(wq), &__wait);                                   \
	} while (0)

/* Sleeps until condition is true. */
#define wait_event(wq, condition)            \
	do {                                 \
		might_sleep();               \
		if (condition)               \
			break;               \
		__wait_event(wq, condition); \
	} while (0)

/* ret must be a variable, as it carries the time left from round to round. With 100 jiffies and a
   wake-up after 30 that finds the condition false, ret becomes 70 and the next sleep lasts at most
   70, so early wake-ups do not stretch the total wait. */
#define __wait_event_timeout(wq, condition, ret)                               \
	do {                                                                   \
		DEFINE_WAIT(__wait);                                           \
		for (;;) {                                                     \
			prepare_to_wait(&(wq), &__wait, TASK_UNINTERRUPTIBLE); \
			if (condition)                                         \
				break;                                         \
			ret = schedule_timeout(ret);                           \
			if (!ret)                                              \
				break;                                         \
		}                                                              \
		finish_wait(&(wq), &__wait);                                   \
	} while (0)

/* The jiffies left when condition became true, or 0 when the timeout ran
 * out first. */
#define wait_event_timeout(wq, condition, timeout)                  \
	__extension__({                                             \
		long __ret = (timeout);                             \
		might_sleep();                                      \
		if (!(condition))                                   \
			__wait_event_timeout(wq, condition, __ret); \
		__ret;                                              \
	})

/* The condition is tested before the signal, so when both hold the wait ends with ret untouched,
   that is 0, and the event is not lost to the caller. The signal is tested before schedule(), so a
   task with one pending does not go to sleep at all. */
#define __wait_event_interruptible(wq, condition, ret)                       \
	do {                                                                 \
		DEFINE_WAIT(__wait);                                         \
		for (;;) {                                                   \
			prepare_to_wait(&(wq), &__wait, TASK_INTERRUPTIBLE); \
			if (condition)                                       \
				break;                                       \
			if (!signal_pending(get_current())) {                \
				schedule();                                  \
				continue;                                    \
			}                                                    \
			ret = -ERESTARTSYS;                                  \
			break;                                               \
		}                                                            \
		finish_wait(&(wq), &__wait);                                 \
	} while (0)

/* 0 when condition became true, -ERESTARTSYS when a signal came first. */
#define wait_event_interruptible(wq, condition)                           \
	__extension__({                                                   \
		int __ret = 0;                                            \
		might_sleep();                                            \
		if (!(condition))                                         \
			__wait_event_interruptible(wq, condition, __ret); \
		__ret;                                                    \
	})

/* Has the same order of tests as the interruptible loop, but the state and the test both change to
   the killable kind. The two belong together: a state that wakes for signals the test ignores
   would make the loop spin. */
#define __wait_event_killable(wq, condition, ret)                       \
	do {                                                            \
		DEFINE_WAIT(__wait);                                    \
		for (;;) {                                              \
			prepare_to_wait(&(wq), &__wait, TASK_KILLABLE); \
			if (condition)                                  \
				break;                                  \
			if (!fatal_signal_pending(get_current())) {     \
				schedule();                             \
				continue;                               \
			}                                               \
			ret = -ERESTARTSYS;                             \
			break;                                          \
		}                                                       \
		finish_wait(&(wq), &__wait);                            \
	} while (0)

/* 0 when condition became true, -ERESTARTSYS when the task was killed
 * first; other signals do not break the sleep. */
#define wait_event_killable(wq, condition)                           \
	__extension__({                                              \
		int __ret = 0;                                       \
		might_sleep();                                       \
		if (!(condition))                                    \
			__wait_event_killable(wq, condition, __ret); \
		__ret;                                               \
	})

/* One variable holds three outcomes: more than 0 is the jiffies left, 0 the timeout, and
   -ERESTARTSYS (-512) a signal. Callers have to check for a negative value before they treat the
   result as a time or as true. A signal overwrites the time that was left. */
#define __wait_event_interruptible_timeout(wq, condition, ret)               \
	do {                                                                 \
		DEFINE_WAIT(__wait);                                         \
		for (;;) {                                                   \
			prepare_to_wait(&(wq), &__wait, TASK_INTERRUPTIBLE); \
			if (condition)                                       \
				break;                                       \
			if (!signal_pending(get_current())) {                \
				ret = schedule_timeout(ret);                 \
				if (!ret)                                    \
					break;                               \
				continue;                                    \
			}                                                    \
			ret = -ERESTARTSYS;                                  \
			break;                                               \
		}                                                            \
		finish_wait(&(wq), &__wait);                                 \
	} while (0)

/* The jiffies left, 0 on the timeout, -ERESTARTSYS on a signal. */
#define wait_event_interruptible_timeout(wq, condition, timeout)          \
	__extension__({                                                   \
		long __ret = (timeout);                                   \
		might_sleep();                                            \
		if (!(condition))                                         \
			__wait_event_interruptible_timeout(wq, condition, \
							   __ret);        \
		__ret;                                                    \
	})

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_WAIT_H */
