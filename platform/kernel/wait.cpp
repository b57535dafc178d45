/* Wait queues and completions.  A queue's ring of entries is guarded by
 * its spinlock, as in the kernel; a wake-up calls each entry's function,
 * which wakes the entry's task (and, for the entries the wait loops
 * make, takes the entry off the ring). */
#include "linux/wait.h"
#include "linux/completion.h"
#include "platform/kernel/tasks.h"

namespace
{

/* An entry's next is read without the lock (finish_wait's look at its
 * own entry): every store to one is whole. */
void set_next(wait_queue_t *w, wait_queue_t *next)
{
	__atomic_store_n(&w->next, next, __ATOMIC_SEQ_CST);
}

void ring_add(wait_queue_head_t *q, wait_queue_t *w)
{
	// The entry's own links are set before its neighbours point at it, so it is never reachable
	// with an unset next. The head's prev is the tail, where a wake-up comes last.
	set_next(w, &q->task_list);
	w->prev = q->task_list.prev;
	set_next(q->task_list.prev, w);
	__atomic_store_n(&q->task_list.prev, w, __ATOMIC_SEQ_CST);
}

void ring_add_first(wait_queue_head_t *q, wait_queue_t *w)
{
	w->prev = &q->task_list;
	set_next(w, q->task_list.next);
	q->task_list.next->prev = w;
	__atomic_store_n(&q->task_list.next, w, __ATOMIC_SEQ_CST);
}

void ring_del_init(wait_queue_t *w)
{
	set_next(w->prev, w->next);
	w->next->prev = w->prev;
	set_next(w, w);
	w->prev = w;
}

bool ring_linked(const wait_queue_t *w)
{
	return w->next != w;
}

} /* namespace */

extern "C" void __init_waitqueue_head(wait_queue_head_t *q, const char *name)
{
	__raw_spin_lock_init(&q->lock, name);
	q->task_list.flags = 0;
	q->task_list.private_ = nullptr;
	q->task_list.func = nullptr;
	q->task_list.next = &q->task_list;
	q->task_list.prev = &q->task_list;
}

extern "C" int default_wake_function(wait_queue_t *wait, unsigned mode,
				     int sync, void *key)
{
	(void)sync;
	(void)key;
	// private_ holds the sleeping task. __wake_up counts an exclusive entry as served only when
	// this returns nonzero.
	return kx::wake_task(kx::task_of((struct task_struct *)wait->private_),
			     (long)mode)
		       ? 1
		       : 0;
}

extern "C" int autoremove_wake_function(wait_queue_t *wait, unsigned mode,
					int sync, void *key)
{
	int woken = default_wake_function(wait, mode, sync, key);
	// A task that was not woken keeps its entry, so a later wake-up can still reach it. No lock is
	// taken here because __wake_up calls this with the queue's lock held.
	if (woken)
		ring_del_init(wait);
	return woken;
}

extern "C" void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags = _raw_spin_lock_irqsave(&q->lock);
	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	ring_add_first(q, wait);
	_raw_spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags = _raw_spin_lock_irqsave(&q->lock);
	if (ring_linked(wait))
		ring_del_init(wait);
	_raw_spin_unlock_irqrestore(&q->lock, flags);
}

/* The state is set under the queue's lock, after the entry is on the
 * ring: a wake-up from then on finds the task and makes it runnable. */
extern "C" void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait,
				int state)
{
	unsigned long flags = _raw_spin_lock_irqsave(&q->lock);
	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	if (!ring_linked(wait))
		ring_add_first(q, wait);
	kx::current_task().in_wait_queue = true;
	set_current_state(state);
	_raw_spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void prepare_to_wait_exclusive(wait_queue_head_t *q,
					  wait_queue_t *wait, int state)
{
	unsigned long flags = _raw_spin_lock_irqsave(&q->lock);
	wait->flags |= WQ_FLAG_EXCLUSIVE;
	// A wait loop may come back here with its entry still on the ring, and linking it twice would
	// break the ring. Exclusive entries go to the tail, so __wake_up reaches the others before it
	// can stop.
	if (!ring_linked(wait))
		ring_add(q, wait);
	kx::current_task().in_wait_queue = true;
	set_current_state(state);
	_raw_spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
	__set_current_state(TASK_RUNNING);
	kx::current_task().in_wait_queue = false;
	wait_queue_t *next = __atomic_load_n(&wait->next, __ATOMIC_SEQ_CST);
	// An entry that autoremove_wake_function already took off needs no lock. Null is tested
	// separately because ring_linked would count it as linked.
	if (!next || next == wait)
		return;
	unsigned long flags = _raw_spin_lock_irqsave(&q->lock);
	if (ring_linked(wait))
		ring_del_init(wait);
	_raw_spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void __wake_up(wait_queue_head_t *q, unsigned int mode,
			  int nr_exclusive, void *key)
{
	unsigned long flags = _raw_spin_lock_irqsave(&q->lock);
	for (wait_queue_t *w = q->task_list.next, *next; w != &q->task_list;
	     w = next) {
		// Read before the call, since func may unlink w and leave its next pointing at itself,
		// which would keep the loop on w for ever.
		next = w->next;
		unsigned exclusive = w->flags & WQ_FLAG_EXCLUSIVE;
		// Only exclusive entries whose function returned nonzero use up nr_exclusive. With 1 and a
		// ring of A, B (not exclusive), C, D (exclusive), where each call wakes its task, A, B and
		// C wake and D sleeps on. With 0 the first decrement gives -1, so the walk goes on to the
		// other entries.
		if (w->func(w, mode, 0, key) && exclusive && !--nr_exclusive)
			break;
	}
	_raw_spin_unlock_irqrestore(&q->lock, flags);
}

/* ---- Completions ------------------------------------------------------- */

extern "C" void complete(struct completion *x)
{
	unsigned long flags = _raw_spin_lock_irqsave(&x->wait.lock);
	// One more than ~0u would wrap to 0 and undo complete_all. Otherwise completions add up: two
	// calls with nobody waiting leave 2, and the next two waits return at once.
	if (x->done != ~0u)
		x->done++;
	_raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	__wake_up(&x->wait, TASK_NORMAL, 1, nullptr);
}

extern "C" void complete_all(struct completion *x)
{
	unsigned long flags = _raw_spin_lock_irqsave(&x->wait.lock);
	x->done = ~0u; /* every waiter, now and later, takes one */
	_raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	__wake_up(&x->wait, TASK_NORMAL, 0, nullptr);
}

extern "C" int try_wait_for_completion(struct completion *x)
{
	unsigned long flags = _raw_spin_lock_irqsave(&x->wait.lock);
	int took = x->done != 0;
	// The test and the decrement share one hold of the lock, so two waiters cannot take the same
	// completion. A failed try changes nothing, which lets the wait loops below use it as their
	// condition.
	if (took && x->done != ~0u)
		x->done--;
	_raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return took;
}

extern "C" int completion_done(struct completion *x)
{
	unsigned long flags = _raw_spin_lock_irqsave(&x->wait.lock);
	int done = x->done != 0;
	_raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return done;
}

extern "C" void wait_for_completion(struct completion *x)
{
	wait_event(x->wait, try_wait_for_completion(x));
}

extern "C" int wait_for_completion_interruptible(struct completion *x)
{
	return wait_event_interruptible(x->wait, try_wait_for_completion(x));
}

extern "C" unsigned long wait_for_completion_timeout(struct completion *x,
						     unsigned long timeout)
{
	return (unsigned long)wait_event_timeout(
		x->wait, try_wait_for_completion(x), (long)timeout);
}

extern "C" long wait_for_completion_interruptible_timeout(struct completion *x,
							  unsigned long timeout)
{
	return wait_event_interruptible_timeout(
		x->wait, try_wait_for_completion(x), (long)timeout);
}
