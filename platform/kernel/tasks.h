/*
 * Tasks and contexts: the kernel's view of the threads that run its code,
 * and the count of those that run, which the virtual clock watches.
 *
 * A program's thread becomes a task at its first need of one; kernel
 * threads (work queues' workers, kthreads, threaded handlers' threads)
 * and the machine's own thread, which runs interrupt handlers, tasklets
 * and timers, are made here.  Every sleep goes through one place (sleep
 * in schedule()), and every wake-up through another, so that the count of
 * kernel tasks running, and of programs' tasks woken and not yet back, is
 * exact: the virtual clock moves on its own only when both are 0 and some
 * program's task sleeps.
 */
#ifndef PLATFORM_KERNEL_TASKS_H
#define PLATFORM_KERNEL_TASKS_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>

#include "linux/sched.h"
#include "linux/wait.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/thread_safety.h"

namespace kx
{

struct task {
	struct task_struct ts = {};
	bool kernel = false; /* a kernel thread or the machine's own */
	/* The sleep: set by the task under the scheduler's lock, cleared by
	 * the waker, which counts the task back in at that moment. */
	bool asleep = false;
	std::condition_variable cv;
	/* Contexts: the softirq and hardirq parts of the preempt count,
	 * preempt_disable's depth, whether this thread disabled interrupts
	 * or softirqs. */
	unsigned long irq_bits = 0;
	unsigned preempt_depth = 0;
	bool irqs_off = false;
	unsigned bh_off = 0;
	/* Signals sent to the task and not yet delivered (signal_sent,
	 * kill_sent): set by whoever sends one, taken when the call the
	 * task is in returns to its program.  A word the 32-bit target
	 * changes atomically. */
	std::atomic<unsigned> signals{ 0 };
	/* The lock word an interruptible mutex wait sleeps on, which a
	 * signal wakes. */
	std::atomic<uint32_t *> lock_word{ nullptr };
	/* Between prepare_to_wait and finish_wait: a sleep now is on a wait
	 * queue, and the trace shows it with the wake-up that ends it. */
	bool in_wait_queue = false;
	uint64_t wake_flow = 0; /* the waker's arrow, scheduler lock held */
	/* kthreads */
	int (*fn)(void *) = nullptr;
	void *data = nullptr;
	bool should_stop = false;
	bool started = false;
	bool exited = false;
	int result = 0;
	wait_queue_head_t exit_wait;
	pthread_t thread = {};
	pid_t made_in = 0; /* the process the thread runs in */
};

/* A task's pending signals: one, and whether SIGKILL is among them. */
const unsigned signal_sent = 1;
const unsigned kill_sent = 2;

struct sched_state {
	host_mutex lock;
	/* Kernel tasks not asleep. */
	int running_kernel GUARDED_BY(lock) = 0;
	/* Programs' tasks asleep, and woken but not yet back from the
	 * sleep. */
	int program_sleepers GUARDED_BY(lock) = 0;
	int woken_programs GUARDED_BY(lock) = 0;
	/* Told whenever one of the counts above goes down. */
	std::condition_variable changed;
	/* Told when they come to say that every task is asleep, a
	 * program's among them: the virtual clock's thread waits on it
	 * alone, so that it is not woken at every sleep. */
	std::condition_variable all_asleep;
	/* Threads with interrupts or softirqs disabled, the machine's own
	 * excepted. */
	int irqs_off_threads GUARDED_BY(lock) = 0;
	int bh_off_threads GUARDED_BY(lock) = 0;
	/* kthreads made and not yet stopped. */
	std::set<struct task *> kthreads GUARDED_BY(lock);
};

/* The calling thread's task, made at the first call. */
struct task &current_task();
inline struct task &task_of(struct task_struct *p)
{
	return *(struct task *)p->kx_task;
}

/* Wakes t when it sleeps in one of the states of mode: whether it did. */
bool wake_task(struct task &t, long mode);

/* Runs body on a new kernel thread named name (a task of its own,
 * counted running until it first sleeps).  Null when no thread could be
 * made.  The task is the caller's to keep; it ends with body. */
struct task *spawn_kernel_thread(const char *name,
				 std::function<void(struct task &)> body);
/* Waits until the thread of a spawned task ended, and frees the task. */
void join_kernel_thread(struct task *t);
/* Whether a spawned task's thread is one of this process (a fork's child
 * has none of them). */
bool kernel_thread_here(const struct task *t);

/* Waits until no kernel task runs and every woken program task is back:
 * what a virtual clock waits for after each event it delivered. */
void wait_quiet();
/* A program that waits outside the kernel for a wake-up of the kernel's
 * (a poll watch's) counts as a program's task asleep, so that virtual
 * time moves on while it waits: program_wait_begin when it starts
 * waiting, program_wait_woken when a wake-up reaches it (it is woken and
 * not yet back), program_wait_again when it found nothing and waits on,
 * and program_wait_end(woken) when it is done waiting. */
void program_wait_begin();
void program_wait_woken();
void program_wait_again();
void program_wait_end(bool woken);
/* Whether the virtual clock may move on its own now.  Scheduler lock
 * held. */
bool all_asleep_locked(struct sched_state &ss) REQUIRES(ss.lock);

/* Sends sig (1 to 64) to the program's task whose thread id is tid: it
 * is pending for the task from now on, and wakes the task from an
 * interruptible sleep (SIGKILL also from a killable one).  0, -ESRCH for
 * no such task, -EINVAL for a number that is no signal. */
int send_signal(pid_t tid, int sig);
/* The calling thread's pending signals are delivered: none is pending
 * any more.  Run as a call returns to its program. */
void deliver_signals();
/* Told, on a program's thread, as its task goes to sleep in schedule()
 * (1) and when it is back (0); null: nobody.  Kept across resets. */
void set_sleep_watch(void (*fn)(int asleep));
/* Around a sleep of another kind (a mutex's wait): the watch is told of
 * it as of schedule()'s. */
class sleep_noted
{
public:
	sleep_noted();
	~sleep_noted();
	sleep_noted(const sleep_noted &) = delete;
	sleep_noted &operator=(const sleep_noted &) = delete;

private:
	void (*watch_)(int);
};

/* Counts the machine's own thread in or out of interrupt context. */
void enter_irq_context(struct task &t, unsigned long offset);
void leave_irq_context(struct task &t, unsigned long offset);
/* Whether the machine's thread may start a handler or a softirq now. */
bool irqs_allowed_locked(struct sched_state &ss) REQUIRES(ss.lock);
bool softirqs_allowed_locked(struct sched_state &ss) REQUIRES(ss.lock);

/* Tells a kthread to stop and waits for it at most seconds: when it
 * ended, it is joined and freed, and true is returned. */
bool stop_kthread_within(struct task *t, int seconds);

/* A forked child keeps none of the parent's threads. */
void forget_kernel_threads();

/* Every kthread still known is stopped (one that does not stop within a
 * second is left running, unknown). */
void reset_tasks();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_TASKS_H */
