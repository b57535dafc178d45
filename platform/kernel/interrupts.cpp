/*
 * Interrupt lines, tasklets and the machine's own thread (interrupts.h),
 * with the kernel's checks in its words: "Trying to free already-free IRQ
 * N", "irq N: nobody cared" (the line then disabled), "unexpected IRQ trap
 * at vector N" for a raised line without a handler, "Unbalanced enable for
 * IRQ N".
 *
 * A line is level-triggered: its rise delivers, and so does a line still
 * high after handlers that all returned IRQ_NONE (nobody quietened the
 * device), which is how a stuck line storms until the spurious-interrupt
 * check disables it.
 */
#include "platform/kernel/interrupts.h"

#include <cstdio>
#include <unistd.h>

#include "linux/errno.h"
#include "linux/jiffies.h"
#include "linux/printk.h"
#include "platform/errno_kept.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/timers.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

irq_state::irq_state()
{
	init_waitqueue_head(&done);
}

namespace
{

enum work_kind { no_work, hardirq_work, timer_work, tasklet_work };

// One piece of work picked under the irq lock and carried out after it is dropped. Only the field
// that goes with kind is set.
struct cpu_work {
	enum work_kind kind = no_work;
	unsigned irq = 0;
	struct timer_list *timer = nullptr;
	struct tasklet_struct *tasklet = nullptr;
};

// All three must hold: a line disabled twice has depth 2 and stays undeliverable after one
// enable_irq, and a rise during the handlers waits until run_hardirq clears running.
bool line_deliverable(const struct irq_line &l)
{
	return l.pending && l.depth == 0 && !l.running;
}

/* Hardirqs first, then timers, then tasklets; none while a thread holds
 * them off. */
struct cpu_work next_work_locked(struct irq_state &is) REQUIRES(is.lock)
{
	struct cpu_work w;
	struct sched_state &ss = machine().sched;
	bool irqs, softirqs;
	{
		// The scheduler's lock is taken inside the irq lock here, so code that already holds it
		// must not go on to take the irq lock.
		host_lock hold(ss.lock);
		irqs = irqs_allowed_locked(ss);
		softirqs = softirqs_allowed_locked(ss);
	}
	if (irqs)
		for (unsigned i = 0; i < NR_IRQS; i++)
			if (line_deliverable(is.lines[i])) {
				w.kind = hardirq_work;
				w.irq = i;
				// Cleared before the handlers run, not after, so that a rise during them sets it
				// again and gets a delivery of its own. The scan starts at 0, so of two
				// deliverable lines the lower number goes first.
				is.lines[i].pending = false;
				is.lines[i].running = true;
				return w;
			}
	if (!softirqs)
		return w;
	if (!is.timers_due.empty()) {
		w.kind = timer_work;
		w.timer = is.timers_due.front();
		is.timers_due.pop_front();
		// Set under the same lock hold as the pop, so a due timer is seen either in the list or as
		// running, with no gap between for cpu_drop_timer_locked and cpu_wait_timer to miss.
		is.running_timer = w.timer;
		timer_started(w.timer);
		return w;
	}
	while (!is.tasklets.empty()) {
		struct tasklet_struct *t = is.tasklets.front();
		is.tasklets.pop_front();
		// The tasklet leaves the queue here with TASKLET_STATE_SCHED still set, and that bit is
		// what makes tasklet_enable queue it again.
		if (t->count) {
			/* Disabled: it runs at its enable. */
			continue;
		}
		// The scheduled bit goes before the function is called, so that a tasklet may schedule
		// itself from its own function.
		__atomic_fetch_and(&t->state, ~(1ul << TASKLET_STATE_SCHED),
				   __ATOMIC_SEQ_CST);
		__atomic_fetch_or(&t->state, 1ul << TASKLET_STATE_RUN,
				  __ATOMIC_SEQ_CST);
		w.kind = tasklet_work;
		w.tasklet = t;
		return w;
	}
	return w;
}

void report_nobody_cared(unsigned irq, struct irq_line &l)
{
	errno_kept keep;
	report_line(KERN_ERR,
		    "irq %u: nobody cared (try booting with the \"irqpoll\" "
		    "option)",
		    irq);
	report_backtrace("", (uintptr_t)__builtin_return_address(0));
	report_line(KERN_ERR, "handlers:");
	for (auto &a : l.actions) {
		char name[256];
		describe_address((uintptr_t)a->handler, name, sizeof(name),
				 false);
		report_line(KERN_ERR, "[<%08lx>] %s",
			    (unsigned long)(uintptr_t)a->handler, name);
	}
	report_line(KERN_EMERG, "Disabling IRQ #%u", irq);
}

/* The kernel's note_interrupt: of 100,000 deliveries, more than 99,900
 * unhandled ones, each within a tenth of a second of the last, disable
 * the line. */
void note_interrupt_locked(struct irq_state &is, unsigned irq, irqreturn_t ret)
	REQUIRES(is.lock)
{
	struct irq_line &l = is.lines[irq];
	if (ret == IRQ_NONE) {
		unsigned long now = jiffies;
		// A longer gap starts the count again at 1, not 0, since this delivery is itself
		// unhandled.
		if (time_after(now, l.last_unhandled + HZ / 10))
			l.unhandled = 1;
		else
			l.unhandled++;
		l.last_unhandled = now;
	}
	// The line is judged once per 100,000 deliveries, and both counts then start afresh: 99,901
	// unhandled ones disable it, 99,900 do not.
	if (++l.irq_count < 100000)
		return;
	l.irq_count = 0;
	if (l.unhandled > 99900) {
		report_nobody_cared(irq, l);
		// Counts as one more disable, so an enable_irq can take it back. run_hardirq may set
		// pending again right after this, but the depth holds the delivery off.
		l.depth++;
		l.pending = false;
	}
	l.unhandled = 0;
}

// Copies the line's actions under the lock, calls them without it, then takes it again for the
// counts. Handlers can therefore call functions that take the irq lock themselves, such as
// disable_irq_nosync.
void run_hardirq(struct task &t, unsigned irq)
{
	struct irq_state &is = machine().irq;
	std::vector<struct irq_action *> actions;
	const trace_slice slice;
	uint64_t flow;
	{
		host_lock hold(is.lock);
		for (auto &a : is.lines[irq].actions)
			actions.push_back(a.get());
		flow = is.lines[irq].raise_flow;
		// Zeroed so that the next raise starts a new arrow; line_raise draws none while this is
		// set.
		is.lines[irq].raise_flow = 0;
	}
	if (flow)
		trace_flow_end("irq", "raise", flow);
	enter_irq_context(t, HARDIRQ_OFFSET);
	t.irqs_off = true;
	irqreturn_t ret = IRQ_NONE;
	for (struct irq_action *a : actions) {
		irqreturn_t r = a->handler((int)irq, a->dev_id);
		// The flag is set before the wake and under the lock irq_thread_loop reads it with, so the
		// thread finds it when it looks. The result becomes IRQ_HANDLED, so the spurious check
		// does not count the delivery as unhandled.
		if (r == IRQ_WAKE_THREAD && a->thread) {
			{
				host_lock hold(machine().sched.lock);
				a->thread_wanted = true;
			}
			wake_up_process(&a->thread->ts);
			r = IRQ_HANDLED;
		}
		// Results are ORed, so on a shared line one handler that claims the interrupt is enough
		// for the whole delivery to count as handled.
		ret |= r;
	}
	t.irqs_off = false;
	leave_irq_context(t, HARDIRQ_OFFSET);
	slice.end("irq", "irq",
		  { { { "line", irq }, { "result", (long long)ret } } },
		  actions.empty() ? nullptr : actions.front()->name.c_str());
	{
		host_lock hold(is.lock);
		struct irq_line &l = is.lines[irq];
		l.running = false;
		l.count++;
		l.delivered++;
		if (actions.empty()) {
			is.err_count++;
			printk(KERN_CRIT "unexpected IRQ trap at vector %02x\n",
			       irq);
		} else {
			note_interrupt_locked(is, irq, ret);
		}
		// Tested after running is cleared, so the next pass of cpu_loop can take the line again. A
		// line without actions is left out, or it would be delivered endlessly; add_action_locked
		// makes it pending once a handler arrives.
		if (l.raised && ret == IRQ_NONE && !actions.empty())
			l.pending = true;
	}
	is.delivered.notify_all();
}

void run_timer(struct task &t, struct timer_list *timer)
{
	void (*fn)(unsigned long) = timer->function;
	unsigned long data = timer->data;
	/* Taken first: a timer may be freed by its own function. */
	const long long expires = (long long)timer->expires;
	enter_irq_context(t, SOFTIRQ_OFFSET);
	const trace_slice slice;
	if (fn)
		fn(data);
	if (slice.on())
		slice.end("timer", "fired", { { { "expires", expires } } },
			  function_name((const void *)fn).c_str());
	leave_irq_context(t, SOFTIRQ_OFFSET);
	struct irq_state &is = machine().irq;
	host_lock hold(is.lock);
	// Only the pointer is cleared and the timer itself is not touched, as its function may have
	// freed it. cpu_loop wakes the waiters on done after this.
	is.running_timer = nullptr;
}

// The state word is written after the function returns, so a tasklet's memory must outlast its
// function, unlike a timer's.
void run_tasklet(struct task &t, struct tasklet_struct *tl)
{
	void (*func)(unsigned long) = tl->func;
	enter_irq_context(t, SOFTIRQ_OFFSET);
	const trace_slice slice;
	func(tl->data);
	if (slice.on())
		slice.end("tasklet", "tasklet", {},
			  function_name((const void *)func).c_str());
	leave_irq_context(t, SOFTIRQ_OFFSET);
	__atomic_fetch_and(&tl->state, ~(1ul << TASKLET_STATE_RUN),
			   __ATOMIC_SEQ_CST);
}

void cpu_loop(struct task &t)
{
	struct irq_state &is = machine().irq;
	for (;;) {
		// The state is set before the search for work: a wake that comes between the search and
		// schedule() makes the thread runnable again instead of being lost.
		set_current_state(TASK_INTERRUPTIBLE);
		struct cpu_work w;
		{
			host_lock hold(is.lock);
			if (is.cpu != &t)
				return; /* a reset made another */
			w = next_work_locked(is);
		}
		if (w.kind == no_work) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		switch (w.kind) {
		case hardirq_work:
			run_hardirq(t, w.irq);
			break;
		case timer_work:
			run_timer(t, w.timer);
			break;
		case tasklet_work:
			run_tasklet(t, w.tasklet);
			break;
		case no_work:
			break;
		}
		// Comes after the running marks are cleared, so that each waiter finds its condition
		// already changed when it looks again.
		wake_up_all(&is.done);
	}
}

/* The machine's thread, made at its first need in this process. */
struct task *cpu_locked(struct irq_state &is) REQUIRES(is.lock)
{
	if (is.cpu && kernel_thread_here(is.cpu))
		return is.cpu;
	is.cpu = spawn_kernel_thread("ksoftirqd/0", cpu_loop);
	return is.cpu;
}

void wake_cpu_locked(struct irq_state &is) REQUIRES(is.lock)
{
	// If no thread could be made, the work stays queued and the next call tries to make one again,
	// since is.cpu is still null.
	if (struct task *cpu = cpu_locked(is))
		wake_task(*cpu, TASK_NORMAL);
}

/* A threaded handler's second half. */
void irq_thread_loop(struct task &t, unsigned irq, struct irq_action *a)
{
	struct sched_state &ss = machine().sched;
	(void)irq;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		bool wanted, stop;
		{
			host_lock hold(ss.lock);
			// A flag and not a count: several interrupts before the thread gets here lead to a
			// single call of thread_fn.
			wanted = a->thread_wanted;
			a->thread_wanted = false;
			stop = t.should_stop;
		}
		// Stop is tested before wanted, so a request for the thread that arrives together with the
		// stop is dropped.
		if (stop)
			break;
		if (!wanted) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		trace_call("irq", "irq thread", "line", irq, "", 0,
			   [&] { return a->thread_fn((int)irq, a->dev_id); });
	}
	__set_current_state(TASK_RUNNING);
}

// Stands in when a driver gives only a thread function. run_hardirq turns its result into a wake
// of the thread.
irqreturn_t default_primary_handler(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
	return IRQ_WAKE_THREAD;
}

// Only running is looked at, despite the name. disable_irq waits on this after raising the depth,
// and a pending delivery could not happen before the enable, so waiting for it would not end.
bool running_or_pending(unsigned irq)
{
	struct irq_state &is = machine().irq;
	host_lock hold(is.lock);
	return is.lines[irq].running;
}

// Compares addresses without reading the timer, so it gives an answer even for one its function
// has freed.
bool timer_running(const struct timer_list *t)
{
	struct irq_state &is = machine().irq;
	host_lock hold(is.lock);
	return is.running_timer == t;
}

bool tasklet_busy(struct tasklet_struct *t)
{
	return __atomic_load_n(&t->state, __ATOMIC_SEQ_CST) &
	       ((1ul << TASKLET_STATE_SCHED) | (1ul << TASKLET_STATE_RUN));
}

/* Whether the caller may wait for the machine's thread: not when it is
 * that thread, nor while it holds off interrupts or holds a spinlock a
 * handler may want. */
bool may_wait_for_cpu()
{
	struct task &t = current_task();
	return !t.irq_bits && !t.irqs_off && spinlocks_held() == 0;
}

void add_action_locked(struct irq_state &is, struct irq_line &l,
		       std::unique_ptr<struct irq_action> a) REQUIRES(is.lock)
{
	// The first action on a line starts it enabled, forgetting disables made while it had none,
	// and a line already high is delivered to it at once. A further action on a shared line leaves
	// depth and counts as they are.
	if (l.actions.empty()) {
		l.depth = 0;
		l.irq_count = 0;
		l.unhandled = 0;
		if (l.raised)
			l.pending = true;
	}
	l.actions.push_back(std::move(a));
	if (l.pending)
		wake_cpu_locked(is);
}

} /* namespace */

// The list is not searched for t, so a timer handed over twice would be run twice.
void cpu_run_timer_locked(struct timer_list *t)
{
	struct irq_state &is = machine().irq;
	host_lock hold(is.lock);
	is.timers_due.push_back(t);
	wake_cpu_locked(is);
}

// False can also mean that the timer was already taken and its function is running; cpu_wait_timer
// covers that case.
bool cpu_drop_timer_locked(struct timer_list *t)
{
	struct irq_state &is = machine().irq;
	host_lock hold(is.lock);
	for (auto it = is.timers_due.begin(); it != is.timers_due.end(); ++it)
		if (*it == t) {
			is.timers_due.erase(it);
			return true;
		}
	return false;
}

void cpu_wait_timer(const struct timer_list *t)
{
	/* Not in a softirq: its own function, or another's. */
	if (current_task().irq_bits || !timer_running(t))
		return;
	struct irq_state &is = machine().irq;
	wait_event(is.done, !timer_running(t));
}

void cpu_kick()
{
	struct irq_state &is = machine().irq;
	host_lock hold(is.lock);
	// Unlike wake_cpu_locked this makes no thread; whatever queues work later does so.
	if (!is.cpu || !kernel_thread_here(is.cpu))
		return;
	// Only a rough test, since a disabled tasklet counts as work too. next_work_locked decides
	// what may really run.
	bool work = !is.timers_due.empty() || !is.tasklets.empty();
	for (unsigned i = 0; i < NR_IRQS && !work; i++)
		work = line_deliverable(is.lines[i]);
	if (work)
		wake_task(*is.cpu, TASK_NORMAL);
}

// Returns 0 for every valid line, whether or not a handler ran; with wait false, or where waiting
// is not allowed, it returns once the thread is woken.
int line_raise(unsigned irq, bool wait)
{
	struct irq_state &is = machine().irq;
	if (irq >= NR_IRQS) {
		printk(KERN_WARNING "Bad IRQ%u\n", irq);
		return -EINVAL;
	}
	unsigned before;
	{
		host_lock hold(is.lock);
		struct irq_line &l = is.lines[irq];
		// Read before the thread is woken, so a delivery that ends before the wait below begins
		// still shows as a changed count.
		before = l.delivered;
		if (l.raised && !l.pending && !l.running)
			return 0; /* already high and taken */
		l.raised = true;
		l.pending = true;
		/* A slice of its own, for the arrow to start in: the raiser
		 * may be in none (the clock's thread). */
		const trace_slice slice(!l.raise_flow);
		if (slice.on()) {
			l.raise_flow = trace_flow_id();
			trace_flow_start("irq", "raise", l.raise_flow);
			slice.end("irq", "raise", { { { "line", irq } } });
		}
		wake_cpu_locked(is);
		// A disabled line is not waited for, as its delivery comes only after the enable.
		if (!wait || !may_wait_for_cpu() || l.depth)
			return 0;
	}
	// The lock was dropped above, so the handlers may be done by now. With before at 4, a count of
	// 5 ends the wait at once, even if a line still high is pending again.
	std::unique_lock<std::mutex> u(is.lock.native());
	is.delivered.wait(u, [&]() NO_THREAD_SAFETY_ANALYSIS {
		const struct irq_line &l = is.lines[irq];
		/* Taken from pending is not yet handled: running until its
		 * handlers return. */
		return l.delivered != before || l.depth ||
		       (!l.pending && !l.running);
	});
	return 0;
}

int line_lower(unsigned irq)
{
	struct irq_state &is = machine().irq;
	if (irq >= NR_IRQS)
		return -EINVAL;
	host_lock hold(is.lock);
	// Pending is left alone: a line raised and lowered before its delivery still runs its handlers
	// once.
	is.lines[irq].raised = false;
	return 0;
}

std::string interrupts_text()
{
	struct irq_state &is = machine().irq;
	host_lock hold(is.lock);
	const int prec = 3; /* the digits of NR_IRQS */
	char buf[512];
	std::string out;
	// The header is 11 blanks and then CPU0, which ends in column 15, where the count in each row
	// ends too: 3 digits, a colon and blank, 10 for the count.
	snprintf(buf, sizeof(buf), "%*s%-11s\n", prec + 8, "", "CPU0");
	out += buf;
	for (unsigned i = 0; i < NR_IRQS; i++) {
		const struct irq_line &l = is.lines[i];
		// A line whose handlers are gone is still listed if it was ever delivered.
		if (l.actions.empty() && !l.count)
			continue;
		snprintf(buf, sizeof(buf), "%*u: %10u  %8s", prec, i, l.count,
			 "INTC");
		out += buf;
		for (size_t a = 0; a < l.actions.size(); a++) {
			out += a ? ", " : "  ";
			out += l.actions[a]->name;
		}
		out += "\n";
	}
	snprintf(buf, sizeof(buf), "%*s: %10lu\n", prec, "Err", is.err_count);
	out += buf;
	return out;
}

void reset_interrupts()
{
	struct irq_state &is = machine().irq;
	std::vector<struct task *> threads;
	{
		host_lock hold(is.lock);
		for (struct irq_line &l : is.lines) {
			for (auto &a : l.actions)
				if (a->thread)
					threads.push_back(a->thread);
			l = irq_line();
		}
		is.timers_due.clear();
		// A scheduled bit left set would make every later tasklet_schedule return without
		// queueing.
		for (struct tasklet_struct *t : is.tasklets)
			t->state = 0;
		is.tasklets.clear();
		is.err_count = 0;
	}
	for (struct task *t : threads) {
		{
			host_lock hold(machine().sched.lock);
			t->should_stop = true;
		}
		wake_up_process(&t->ts);
		join_kernel_thread(t);
	}
}

// Drops the thread pointers without stopping or joining anything and takes no lock. Due timers and
// queued tasklets stay, and the next wake_cpu_locked makes a new thread for them.
void forget_cpu_thread() NO_THREAD_SAFETY_ANALYSIS
{
	struct irq_state &is = machine().irq;
	is.cpu = nullptr;
	for (struct irq_line &l : is.lines) {
		// Nobody else would clear this for a forgotten thread, and the line could then not be
		// delivered again.
		l.running = false;
		for (auto &a : l.actions)
			a->thread = nullptr;
	}
	is.running_timer = nullptr;
}

} /* namespace kx */

/* ---- The services ------------------------------------------------------ */

extern "C" int request_threaded_irq(unsigned int irq, irq_handler_t handler,
				    irq_handler_t thread_fn,
				    unsigned long flags, const char *name,
				    void *dev)
{
	if (irq >= NR_IRQS)
		return -EINVAL;
	// free_irq finds an action by its dev_id alone, so sharers of a line need one to be told
	// apart.
	if ((flags & IRQF_SHARED) && !dev)
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = kx::default_primary_handler;
	}
	struct kx::irq_state &is = kx::machine().irq;
	auto a = std::make_unique<kx::irq_action>();
	a->handler = handler;
	a->thread_fn = thread_fn;
	a->flags = flags;
	a->name = name ? name : "";
	a->dev_id = dev;
	a->thread = nullptr;
	a->thread_wanted = false;
	{
		// A first check, so that a request bound to fail makes no thread. It is repeated below,
		// because the lock is dropped while the thread is made.
		kx::host_lock hold(is.lock);
		struct kx::irq_line &l = is.lines[irq];
		// Both sides must have asked to share: a first action with IRQF_SHARED and a new one
		// without it gives -EBUSY. The first action speaks for the rest, which had to pass this
		// same test.
		if (!l.actions.empty() &&
		    !(flags & l.actions.front()->flags & IRQF_SHARED))
			return -EBUSY;
	}
	if (thread_fn) {
		char tname[TASK_COMM_LEN];
		snprintf(tname, sizeof(tname), "irq/%u-%s", irq,
			 a->name.c_str());
		// The action itself stays where it is when its unique_ptr moves into the line, so the
		// thread can keep this plain pointer.
		struct kx::irq_action *ap = a.get();
		a->thread = kx::spawn_kernel_thread(
			tname, [irq, ap](struct kx::task &t) {
				kx::irq_thread_loop(t, irq, ap);
			});
		if (!a->thread)
			return -ENOMEM;
	}
	{
		kx::host_lock hold(is.lock);
		struct kx::irq_line &l = is.lines[irq];
		if (l.actions.empty() ||
		    (flags & l.actions.front()->flags & IRQF_SHARED)) {
			kx::add_action_locked(is, l, std::move(a));
			return 0;
		}
	}
	/* Another took the line meanwhile: the thread made for this
	 * request ends unused. */
	if (struct kx::task *t = a->thread) {
		{
			kx::host_lock hold(kx::machine().sched.lock);
			t->should_stop = true;
		}
		wake_up_process(&t->ts);
		// Joined before the return destroys the action, which the thread's loop still reads.
		kx::join_kernel_thread(t);
	}
	return -EBUSY;
}

extern "C" void free_irq(unsigned int irq, void *dev_id)
{
	struct kx::irq_state &is = kx::machine().irq;
	std::unique_ptr<kx::irq_action> gone;
	if (irq < NR_IRQS) {
		// Done before the lock is taken, since run_hardirq needs that lock to clear running.
		synchronize_irq(irq);
		kx::host_lock hold(is.lock);
		auto &actions = is.lines[irq].actions;
		for (auto it = actions.begin(); it != actions.end(); ++it)
			if ((*it)->dev_id == dev_id) {
				// Moved out rather than destroyed, so that the action lives until its thread has
				// been joined below.
				gone = std::move(*it);
				actions.erase(it);
				break;
			}
	}
	// An irq out of range ends here as well and gets the same report.
	if (!gone) {
		kx::errno_kept keep;
		kx::report_line(KERN_WARNING,
				"------------[ cut here ]------------");
		kx::report_line(KERN_WARNING,
				"WARNING: at kernel/irq/manage.c:1120 "
				"__free_irq()");
		kx::report_line("", "Trying to free already-free IRQ %u", irq);
		char modules[256];
		kx::modules_linked_in(modules, sizeof(modules));
		kx::report_line("", "Modules linked in:%s", modules);
		kx::report_backtrace("",
				     (uintptr_t)__builtin_return_address(0));
		kx::report_end("");
		return;
	}
	if (struct kx::task *t = gone->thread) {
		{
			kx::host_lock hold(kx::machine().sched.lock);
			t->should_stop = true;
		}
		wake_up_process(&t->ts);
		kx::join_kernel_thread(t);
	}
}

extern "C" void synchronize_irq(unsigned int irq)
{
	// In interrupt context it returns at once: the machine's thread would be waiting for itself.
	if (irq >= NR_IRQS || kx::current_task().irq_bits)
		return;
	struct kx::irq_state &is = kx::machine().irq;
	wait_event(is.done, !kx::running_or_pending(irq));
}

extern "C" void disable_irq_nosync(unsigned int irq)
{
	if (irq >= NR_IRQS)
		return;
	struct kx::irq_state &is = kx::machine().irq;
	kx::host_lock hold(is.lock);
	// Handlers already running go on, and a pending delivery is kept for the enable.
	is.lines[irq].depth++;
}

extern "C" void disable_irq(unsigned int irq)
{
	// The depth goes up first; the other way round, a new delivery could start between the wait
	// and the disable.
	disable_irq_nosync(irq);
	synchronize_irq(irq);
}

extern "C" void enable_irq(unsigned int irq)
{
	if (irq >= NR_IRQS)
		return;
	struct kx::irq_state &is = kx::machine().irq;
	bool unbalanced = false;
	{
		kx::host_lock hold(is.lock);
		struct kx::irq_line &l = is.lines[irq];
		// The depth stays at 0 instead of wrapping to a huge count that would keep the line
		// disabled. The report waits until the lock is dropped.
		if (l.depth == 0) {
			unbalanced = true;
		} else if (--l.depth == 0) {
			// Only the last enable gets here: from depth 2 the first one leaves 1 and delivers
			// nothing. A line still high is delivered, and so is a rise that came and went while
			// it was disabled.
			if (l.raised)
				l.pending = true;
			if (l.pending)
				kx::wake_cpu_locked(is);
		}
	}
	if (unbalanced) {
		kx::errno_kept keep;
		kx::report_line(KERN_WARNING,
				"------------[ cut here ]------------");
		kx::report_line(KERN_WARNING, "WARNING: at kernel/irq/manage.c:"
					      "428 __enable_irq()");
		kx::report_line("", "Unbalanced enable for IRQ %u", irq);
		kx::report_backtrace("",
				     (uintptr_t)__builtin_return_address(0));
		kx::report_end("");
	}
}

/* ---- Tasklets ---------------------------------------------------------- */

extern "C" void tasklet_init(struct tasklet_struct *t,
			     void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	// Not for a tasklet that is queued: with its scheduled bit lost, the next tasklet_schedule
	// would queue it a second time.
	t->state = 0;
	t->count = 0;
	t->func = func;
	t->data = data;
}

extern "C" void tasklet_schedule(struct tasklet_struct *t)
{
	// The old value tells who set the bit, and only that caller queues the tasklet, so repeated
	// calls before it runs give one run. A call during the run finds the bit clear and gives
	// another.
	if (__atomic_fetch_or(&t->state, 1ul << TASKLET_STATE_SCHED,
			      __ATOMIC_SEQ_CST) &
	    (1ul << TASKLET_STATE_SCHED))
		return;
	kx::trace_instant("tasklet", "scheduled");
	struct kx::irq_state &is = kx::machine().irq;
	kx::host_lock hold(is.lock);
	is.tasklets.push_back(t);
	kx::wake_cpu_locked(is);
}

extern "C" void tasklet_kill(struct tasklet_struct *t)
{
	if (kx::current_task().irq_bits)
		printk(KERN_ERR "Attempt to kill tasklet from interrupt\n");
	struct kx::irq_state &is = kx::machine().irq;
	// A tasklet scheduled while disabled keeps its scheduled bit, so this wait lasts until it is
	// enabled and has run.
	wait_event(is.done, !kx::tasklet_busy(t));
}

extern "C" void tasklet_disable(struct tasklet_struct *t)
{
	// Raised before the wait, so that no new run is picked once the current one ends. In interrupt
	// context the wait is left out.
	__atomic_fetch_add(&t->count, 1, __ATOMIC_SEQ_CST);
	struct kx::irq_state &is = kx::machine().irq;
	if (!kx::current_task().irq_bits)
		wait_event(is.done,
			   !(__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) &
			     (1ul << TASKLET_STATE_RUN)));
}

extern "C" void tasklet_enable(struct tasklet_struct *t)
{
	// Disables nest: from a count of 2 the first enable leaves 1 and returns.
	if (__atomic_sub_fetch(&t->count, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	if (!(__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) &
	      (1ul << TASKLET_STATE_SCHED)))
		return;
	struct kx::irq_state &is = kx::machine().irq;
	kx::host_lock hold(is.lock);
	is.tasklets.push_back(t);
	kx::wake_cpu_locked(is);
}
