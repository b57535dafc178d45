/* Work queues (workqueue.h).  A delayed item's timer queues it when it
 * expires; the item is pending from the queueing call to the moment its
 * function starts, as the kernel's pending bit says. */
#include "platform/kernel/workqueue.h"

#include <unistd.h>
#include <vector>

#include "linux/sched.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

const unsigned long pending_bit = 1ul << WORK_STRUCT_PENDING_BIT;

bool test_and_set_pending(struct work_struct *w)
{
	// The old bit is returned, so of several callers racing to queue one item a single one sees it
	// clear and goes on.
	return __atomic_fetch_or(&w->data, pending_bit, __ATOMIC_SEQ_CST) &
	       pending_bit;
}

void clear_pending(struct work_struct *w)
{
	__atomic_fetch_and(&w->data, ~pending_bit, __ATOMIC_SEQ_CST);
}

void worker_loop(struct task &t, struct workqueue_struct *wq)
{
	struct workqueue_state &ws = machine().workqueues;
	(void)t;
	for (;;) {
		// Set before the list is looked at: a wake-up that comes between the look and schedule()
		// makes the task runnable again, so an item queued in that gap is not slept through.
		set_current_state(TASK_INTERRUPTIBLE);
		struct work_struct *w = nullptr;
		{
			host_lock hold(ws.lock);
			if (!wq->items.empty()) {
				w = wq->items.front();
				wq->items.pop_front();
				// The move from items to running happens under one hold of the lock, so
				// queued_or_running cannot miss the item in between. The pending bit goes before
				// the function runs, which lets the function queue its own item again.
				wq->running = w;
				clear_pending(w);
			} else if (wq->stopping) {
				break;
			}
		}
		if (!w) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		const trace_slice slice;
		/* Taken first: the item may be freed by its own function. */
		work_func_t func = w->func;
		if (slice.on())
			trace_flow_end("work", "queued", (uintptr_t)w);
		func(w);
		if (slice.on())
			slice.end("work", "work", {},
				  function_name((const void *)func).c_str());
		{
			host_lock hold(ws.lock);
			wq->running = nullptr;
			wq->done++;
		}
		wake_up_all(&wq->done_wait);
	}
	__set_current_state(TASK_RUNNING);
}

/* The worker runs in this process: a fork's child makes its own. */
struct task *worker_locked(struct workqueue_state &ws,
			   struct workqueue_struct *wq) REQUIRES(ws.lock)
{
	(void)ws;
	if (wq->worker && kernel_thread_here(wq->worker))
		return wq->worker;
	wq->worker = spawn_kernel_thread(
		wq->name.c_str(), [wq](struct task &t) { worker_loop(t, wq); });
	return wq->worker;
}

bool enqueue(struct workqueue_struct *wq, struct work_struct *w)
{
	if (test_and_set_pending(w))
		return false;
	struct workqueue_state &ws = machine().workqueues;
	struct task *worker;
	/* Named outside the lock: the first lookup reads the symbols. */
	const std::string name =
		trace_on() ? function_name((const void *)w->func) : "";
	{
		host_lock hold(ws.lock);
		w->wq = wq;
		/* Before the worker can take it.  The item is queued once until
		 * it starts: its address names the arrow. */
		const trace_slice slice;
		if (slice.on()) {
			trace_flow_start("work", "queued", (uintptr_t)w);
			slice.end("work", "queue work", {}, name.c_str());
		}
		wq->items.push_back(w);
		wq->queued++;
		worker = worker_locked(ws, wq);
	}
	if (worker)
		wake_task(*worker, TASK_NORMAL);
	return true;
}

struct workqueue_struct *events_queue()
{
	struct workqueue_state &ws = machine().workqueues;
	host_lock hold(ws.lock);
	if (!ws.events) {
		ws.events = new workqueue_struct;
		ws.events->name = "kworker/0:1";
		init_waitqueue_head(&ws.events->done_wait);
	}
	return ws.events;
}

bool queued_or_running(struct workqueue_struct *wq, struct work_struct *w)
{
	struct workqueue_state &ws = machine().workqueues;
	host_lock hold(ws.lock);
	if (wq->running == w)
		return true;
	for (struct work_struct *q : wq->items)
		if (q == w)
			return true;
	return false;
}

bool flushed(struct workqueue_struct *wq, uint64_t upto)
{
	struct workqueue_state &ws = machine().workqueues;
	host_lock hold(ws.lock);
	// upto is the queued count when the flush began. With 5 queued and 3 done the flush waits for
	// done to reach 5; a sixth item queued meanwhile does not raise the target.
	return wq->done >= upto;
}

/* Takes w off its queue: whether it was there. */
bool dequeue(struct work_struct *w)
{
	// Null means no queue was ever set for the item. One that is running, or still waits for its
	// timer, is not on the list and gives false.
	struct workqueue_struct *wq = (struct workqueue_struct *)w->wq;
	if (!wq)
		return false;
	struct workqueue_state &ws = machine().workqueues;
	host_lock hold(ws.lock);
	for (auto it = wq->items.begin(); it != wq->items.end(); ++it)
		if (*it == w) {
			wq->items.erase(it);
			wq->done++; /* a flush does not wait for it */
			clear_pending(w);
			return true;
		}
	return false;
}

} /* namespace */

unsigned cancel_work_in(const void *from, size_t len,
			void (*found)(struct work_struct *w))
{
	struct workqueue_state &ws = machine().workqueues;
	std::vector<struct work_struct *> hit;
	{
		host_lock hold(ws.lock);
		if (ws.events)
			for (struct work_struct *w : ws.events->items) {
				const char *fn =
					(const char *)(uintptr_t)w->func;
				if (fn >= (const char *)from &&
				    fn < (const char *)from + len)
					hit.push_back(w);
			}
	}
	// dequeue takes ws.lock itself and erases from the list, so the hits are gathered first and
	// handled after the scan; found runs without the lock.
	for (struct work_struct *w : hit) {
		dequeue(w);
		found(w);
	}
	return (unsigned)hit.size();
}

void reset_workqueues()
{
	struct workqueue_struct *wq = events_queue();
	struct workqueue_state &ws = machine().workqueues;
	{
		host_lock hold(ws.lock);
		for (struct work_struct *w : wq->items)
			clear_pending(w);
		// Dropped items count as done, or a flush would go on waiting for them: with 7 queued, 4
		// done and 3 on the list, done becomes 7.
		wq->done += wq->items.size();
		wq->items.clear();
	}
}

void forget_workers() NO_THREAD_SAFETY_ANALYSIS
{
	struct workqueue_state &ws = machine().workqueues;
	if (ws.events) {
		// The next enqueue then starts a new worker, and queued_or_running no longer reports an
		// item that no thread here will finish. ws.lock is not taken, so no other thread may be
		// using the queue meanwhile.
		ws.events->worker = nullptr;
		ws.events->running = nullptr;
	}
}

} /* namespace kx */

/* ---- The services ------------------------------------------------------ */

/* A delayed item's timer: the item is pending already, from its arming. */
extern "C" void delayed_work_timer_fn(unsigned long data)
{
	struct delayed_work *dw = (struct delayed_work *)data;
	struct workqueue_struct *wq = (struct workqueue_struct *)dw->work.wq;
	// The bit has been set since the arming, and enqueue would turn the item away if it were still
	// set.
	kx::clear_pending(&dw->work);
	kx::enqueue(wq, &dw->work);
}

extern "C" struct workqueue_struct *
alloc_workqueue(const char *name, unsigned int flags, int max_active)
{
	(void)flags;
	(void)max_active; /* one worker: the items run in order */
	struct workqueue_struct *wq = new workqueue_struct;
	wq->name = name ? name : "";
	init_waitqueue_head(&wq->done_wait);
	struct kx::workqueue_state &ws = kx::machine().workqueues;
	kx::host_lock hold(ws.lock);
	if (!kx::worker_locked(ws, wq)) {
		delete wq;
		return nullptr;
	}
	return wq;
}

extern "C" void flush_workqueue(struct workqueue_struct *wq)
{
	// An item must not flush its own queue: it counts as done only after its function returns, so
	// it would wait for itself.
	KX_MIGHT_SLEEP();
	struct kx::workqueue_state &ws = kx::machine().workqueues;
	uint64_t upto;
	{
		kx::host_lock hold(ws.lock);
		upto = wq->queued;
	}
	wait_event(wq->done_wait, kx::flushed(wq, upto));
}

extern "C" void destroy_workqueue(struct workqueue_struct *wq)
{
	if (!wq)
		return;
	flush_workqueue(wq);
	struct kx::workqueue_state &ws = kx::machine().workqueues;
	struct kx::task *worker;
	{
		kx::host_lock hold(ws.lock);
		// The worker leaves its loop only when it finds the list empty and this set. It reads wq
		// until then, so the queue is freed after the join.
		wq->stopping = true;
		worker = wq->worker;
	}
	if (worker) {
		kx::wake_task(*worker, TASK_NORMAL);
		kx::join_kernel_thread(worker);
	}
	delete wq;
}

extern "C" int queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return kx::enqueue(wq, work) ? 1 : 0;
}

extern "C" int queue_delayed_work(struct workqueue_struct *wq,
				  struct delayed_work *dwork,
				  unsigned long delay)
{
	if (delay == 0)
		return queue_work(wq, &dwork->work);
	// The item is pending from its arming, so a second call returns 0 and leaves the first expiry
	// as it is.
	if (kx::test_and_set_pending(&dwork->work))
		return 0;
	dwork->work.wq = wq;
	dwork->timer.function = delayed_work_timer_fn;
	dwork->timer.data = (unsigned long)dwork;
	mod_timer(&dwork->timer, jiffies + delay);
	return 1;
}

extern "C" int schedule_work(struct work_struct *work)
{
	return queue_work(kx::events_queue(), work);
}

extern "C" int schedule_delayed_work(struct delayed_work *work,
				     unsigned long delay)
{
	return queue_delayed_work(kx::events_queue(), work, delay);
}

extern "C" void flush_scheduled_work(void)
{
	flush_workqueue(kx::events_queue());
}

extern "C" int flush_work(struct work_struct *work)
{
	KX_MIGHT_SLEEP();
	struct workqueue_struct *wq = (struct workqueue_struct *)work->wq;
	if (!wq)
		return 0;
	// The result tells whether the item was queued or running at the call. A delayed item whose
	// timer has not expired is neither, so it is not waited for.
	int was = kx::queued_or_running(wq, work) ? 1 : 0;
	wait_event(wq->done_wait, !kx::queued_or_running(wq, work));
	return was;
}

extern "C" int cancel_work_sync(struct work_struct *work)
{
	KX_MIGHT_SLEEP();
	// Taking a waiting item off the list comes first, so that the wait below is not for a run that
	// could be avoided. Only this removal makes the result 1.
	int was = kx::dequeue(work) ? 1 : 0;
	struct workqueue_struct *wq = (struct workqueue_struct *)work->wq;
	if (wq)
		wait_event(wq->done_wait, !kx::queued_or_running(wq, work));
	return was;
}

extern "C" int cancel_delayed_work(struct delayed_work *work)
{
	int was = del_timer_sync(&work->timer);
	// A timer stopped before it expired will not run delayed_work_timer_fn, so the bit must be
	// cleared here or the item could not be queued again.
	if (was)
		kx::clear_pending(&work->work);
	return was;
}

extern "C" int cancel_delayed_work_sync(struct delayed_work *work)
{
	int was = del_timer_sync(&work->timer);
	if (was)
		kx::clear_pending(&work->work);
	// The timer is stopped first because it could still put the item on the list. cancel_work_sync
	// stands on the left so that it runs even when was is 1; the other way round, || would skip it
	// and the wait for a run under way.
	return cancel_work_sync(&work->work) || was;
}
