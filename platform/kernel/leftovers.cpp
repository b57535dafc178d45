/* What a going module left behind (leftovers.h), reported as a debug
 * kernel's object checks report an active object freed:
 *
 *   ODEBUG: free active (active state 0) object type: timer_list hint:
 *   watchdog_fire+0x0/0x40 [chipdrv]
 */
#include "platform/kernel/leftovers.h"

#include <chrono>
#include <vector>

#include "linux/interrupt.h"
#include "linux/printk.h"
#include "linux/sched.h"
#include "platform/kernel/interrupts.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/timers.h"
#include "platform/kernel/workqueue.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

void free_active(const char *type, uintptr_t fn)
{
	char hint[256];
	describe_address(fn, hint, sizeof(hint), false);
	printk(KERN_ERR "ODEBUG: free active (active state 0) object type: "
			"%s hint: %s\n",
	       type, hint);
}

} /* namespace */

bool release_module_leftovers(const std::string &name,
			      const std::function<bool(uintptr_t)> &holds)
{
	/* Timers, delayed work's among them. */
	std::vector<struct timer_list *> timers;
	{
		struct timer_state &ts = machine().timers;
		host_lock hold(ts.lock);
		/* In the order they fall due. */
		for (auto &[key, e] : ts.events) {
			(void)key;
			struct timer_list *t = e.timer;
			if (t && (holds((uintptr_t)t->function) ||
				  holds((uintptr_t)t)))
				timers.push_back(t);
		}
	}
	for (struct timer_list *t : timers) {
		free_active("timer_list", (uintptr_t)t->function);
		del_timer_sync(t);
	}
	/* Work on the kernel's own queue. */
	std::vector<struct work_struct *> items;
	{
		struct workqueue_state &ws = machine().workqueues;
		host_lock hold(ws.lock);
		if (ws.events)
			for (struct work_struct *w : ws.events->items)
				if (holds((uintptr_t)w->func))
					items.push_back(w);
	}
	for (struct work_struct *w : items) {
		free_active("work_struct", (uintptr_t)w->func);
		cancel_work_sync(w);
	}
	/* Interrupt handlers. */
	struct pending_free {
		unsigned irq;
		void *dev_id;
		std::string name;
	};
	std::vector<pending_free> irqs;
	{
		struct irq_state &is = machine().irq;
		host_lock hold(is.lock);
		for (unsigned i = 0; i < NR_IRQS; i++)
			for (auto &a : is.lines[i].actions)
				if (holds((uintptr_t)a->handler) ||
				    (a->thread_fn &&
				     holds((uintptr_t)a->thread_fn)))
					irqs.push_back(
						{ i, a->dev_id, a->name });
	}
	for (const pending_free &f : irqs) {
		printk(KERN_ERR "%s: irq %u (%s) left requested: freed\n",
		       name.c_str(), f.irq, f.name.c_str());
		free_irq(f.irq, f.dev_id);
	}
	/* kthreads: told to stop, and given a second. */
	std::vector<struct task *> threads;
	{
		struct sched_state &ss = machine().sched;
		host_lock hold(ss.lock);
		for (struct task *t : ss.kthreads)
			if (t->fn && holds((uintptr_t)t->fn) && !t->exited)
				threads.push_back(t);
	}
	bool all_ended = true;
	for (struct task *t : threads) {
		printk(KERN_ERR "%s: kthread %s left running: stopped\n",
		       name.c_str(), t->ts.comm);
		if (!stop_kthread_within(t, 1)) {
			printk(KERN_ERR "%s: kthread %s does not stop: the "
					"module stays mapped\n",
			       name.c_str(), t->ts.comm);
			all_ended = false;
		}
	}
	return all_ended;
}

} /* namespace kx */
