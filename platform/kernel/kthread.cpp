/* Kernel threads.  A made thread sleeps until its first wake-up, as the
 * kernel's do; kthread_stop sets the stop flag, wakes it and waits for its
 * function to return. */
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "linux/errno.h"
#include "linux/kthread.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

// The condition for wait_event in kthread_stop; it takes the scheduler's lock itself, so the
// caller must not hold it.
static bool exited(struct kx::task *t)
{
	struct kx::sched_state &ss = kx::machine().sched;
	kx::host_lock hold(ss.lock);
	return t->exited;
}

extern "C" struct task_struct *kthread_create(int (*threadfn)(void *data),
					      void *data, const char namefmt[],
					      ...)
{
	KX_MIGHT_SLEEP();
	char name[TASK_COMM_LEN];
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(name, sizeof(name), namefmt, ap);
	va_end(ap);
	struct kx::task *t =
		kx::spawn_kernel_thread(name, [](struct kx::task &t) {
			// The state is set before schedule, and the thread parks here because fn and data are
			// filled in only after the spawn.
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule();
			bool stop;
			{
				struct kx::sched_state &ss =
					kx::machine().sched;
				kx::host_lock hold(ss.lock);
				t.started = true;
				// Read under the lock that kthread_stop sets it under: a stop that came before
				// this point means threadfn never runs and the result is -EINTR.
				stop = t.should_stop;
			}
			int result =
				stop ? -EINTR
				     : kx::trace_call(
					       "kthread", "kthread", "", 0, "",
					       0, [&] { return t.fn(t.data); });
			{
				struct kx::sched_state &ss =
					kx::machine().sched;
				kx::host_lock hold(ss.lock);
				// Set together with result under one lock, so whoever sees exited also sees the
				// final result.
				t.exited = true;
				t.result = result;
			}
			wake_up_all(&t.exit_wait);
		});
	// Failure is an error pointer, not null, so callers must test with IS_ERR.
	if (!t)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	kx::trace_instant("kthread", "created", {}, name);
	t->fn = threadfn;
	t->data = data;
	struct kx::sched_state &ss = kx::machine().sched;
	{
		kx::host_lock hold(ss.lock);
		// The task stays in this set after its function returns, until a stop erases it.
		ss.kthreads.insert(t);
	}
	/* Made asleep: the caller sees it so. */
	kx::host_lock hold(ss.lock);
	hold.wait(ss.changed, [t]() NO_THREAD_SAFETY_ANALYSIS {
		// started covers a thread that was woken before this wait could see it asleep.
		return t->asleep || t->started;
	});
	return &t->ts;
}

extern "C" int kthread_should_stop(void)
{
	struct kx::task &t = kx::current_task();
	struct kx::sched_state &ss = kx::machine().sched;
	kx::host_lock hold(ss.lock);
	return t.should_stop ? 1 : 0;
}

extern "C" int kthread_stop(struct task_struct *k)
{
	KX_MIGHT_SLEEP();
	struct kx::task *t = &kx::task_of(k);
	struct kx::sched_state &ss = kx::machine().sched;
	kx::trace_instant("kthread", "stop", { { { "pid", k->pid } } },
			  k->comm);
	{
		kx::host_lock hold(ss.lock);
		// Set before the wake-up, so that the woken thread finds it when it looks.
		t->should_stop = true;
	}
	wake_up_process(k);
	if (kx::kernel_thread_here(t))
		wait_event(t->exit_wait, exited(t));
	int result;
	{
		kx::host_lock hold(ss.lock);
		ss.kthreads.erase(t);
		// Taken before the join, after which t is not used again.
		result = t->exited ? t->result : -EINTR;
	}
	kx::join_kernel_thread(t);
	return result;
}

namespace kx
{

/* The wait holds the scheduler's lock through a unique_lock, which the
 * analysis does not follow. */
bool stop_kthread_within(struct task *t, int seconds) NO_THREAD_SAFETY_ANALYSIS
{
	struct sched_state &ss = machine().sched;
	{
		host_lock hold(ss.lock);
		t->should_stop = true;
	}
	wake_up_process(&t->ts);
	if (kernel_thread_here(t)) {
		// On a timeout the task stays in kthreads, unjoined and with should_stop still set.
		std::unique_lock<std::mutex> u(ss.lock.native());
		/* The thread's end is told on changed. */
		if (!ss.changed.wait_for(u, std::chrono::seconds(seconds),
					 [t]() NO_THREAD_SAFETY_ANALYSIS {
						 return t->exited;
					 }))
			return false;
		// wait_for returns with the lock held again, which guards this erase; u lets it go before
		// the join.
		ss.kthreads.erase(t);
	} else {
		host_lock hold(ss.lock);
		ss.kthreads.erase(t);
	}
	join_kernel_thread(t);
	return true;
}

} /* namespace kx */
