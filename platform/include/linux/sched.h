/* Tasks: current, sleeping and waking.  A task sleeps by setting its
 * state and calling schedule(); a wake-up makes it runnable again, also
 * one that comes between the two.  Time runs on the machine's one clock
 * (linux/jiffies.h): under the host kit it is virtual, and moves to the
 * next timer at once when every task sleeps. */
#ifndef PLATFORM_LINUX_SCHED_H
#define PLATFORM_LINUX_SCHED_H

#include "linux/hardirq.h"
#include "linux/irqflags.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TASK_RUNNING 0
#define TASK_INTERRUPTIBLE 1
#define TASK_UNINTERRUPTIBLE 2
/* A sleep that only a fatal signal (SIGKILL) breaks, besides its
 * wake-up. */
#define TASK_WAKEKILL 128
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)
#define TASK_COMM_LEN 16

#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

struct task_struct {
	volatile long state; /* TASK_RUNNING or what it sleeps as */
	pid_t pid;
	char comm[TASK_COMM_LEN];
	void *kx_task; /* the machine's own record of the task */
};

/* The calling thread's task: a program's thread, a kernel thread or, in
 * interrupt context, the machine's own thread.  current is C's name for
 * it: a macro of that name would break the C++ library's headers, whose
 * classes have members called current. */
struct task_struct *get_current(void);
#ifndef __cplusplus
#define current get_current()
#endif

#define __set_current_state(state_value) \
	__atomic_store_n(&get_current()->state, (state_value), __ATOMIC_RELAXED)
#define set_current_state(state_value) \
	__atomic_store_n(&get_current()->state, (state_value), __ATOMIC_SEQ_CST)

/* Sleeps until woken, unless the task is runnable again already. */
void schedule(void);
/* Sleeps for at most timeout jiffies: what was left of them when woken
 * early, 0 when the time ran out. */
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
/* 1 when the task was asleep and is woken, 0 when it was running. */
int wake_up_process(struct task_struct *p);
/* Whether a signal waits for the task: one does only for a program's
 * task that was sent one while it is in a call (a program's signal, or
 * the host kit's host_signal), until the call returns to the program. */
int signal_pending(struct task_struct *p);
/* Whether one of them is SIGKILL: the task ends at the call's return. */
int fatal_signal_pending(struct task_struct *p);
/* Whether a sleep in state would be broken now. */
static inline int signal_pending_state(long state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

/* A task may be preempted here: nothing to do on the chip's kernel,
 * which preempts nowhere else either, but the sleep check's place. */
void __might_sleep(const char *file, int line, int preempt_offset);
#define might_sleep() __might_sleep(__FILE__, __LINE__, 0)
#define cond_resched() (might_sleep(), 0)

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_SCHED_H */
