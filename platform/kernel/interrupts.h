/*
 * Interrupt lines, tasklets and the machine's own thread, which runs
 * their handlers and the timers that fell due, in interrupt context:
 * hardirq handlers first, then softirqs (timers, then tasklets), never
 * while another thread has interrupts (or, for softirqs, softirqs)
 * disabled, as on the chip's one CPU.
 */
#ifndef PLATFORM_KERNEL_INTERRUPTS_H
#define PLATFORM_KERNEL_INTERRUPTS_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "linux/interrupt.h"
#include "linux/timer.h"
#include "linux/wait.h"
#include "platform/thread_safety.h"

namespace kx
{

struct task;

struct irq_action {
	irq_handler_t handler;
	irq_handler_t thread_fn;
	unsigned long flags;
	std::string name;
	void *dev_id;
	struct task *thread; /* the threaded half's, "irq/N-name" */
	bool thread_wanted;
};

struct irq_line {
	std::vector<std::unique_ptr<struct irq_action>> actions;
	bool raised = false;  /* the line's level */
	bool pending = false; /* to be delivered */
	bool running = false; /* its handlers run now */
	unsigned depth = 0;   /* disables not undone */
	unsigned count = 0;   /* deliveries, as /proc/interrupts counts */
	unsigned delivered = 0;
	/* The spurious-interrupt check's counts. */
	unsigned irq_count = 0;
	unsigned unhandled = 0;
	unsigned long last_unhandled = 0;
	/* The trace's arrow from the raise to the handlers it ran. */
	uint64_t raise_flow = 0;
};

struct irq_state {
	host_mutex lock;
	struct irq_line lines[NR_IRQS] GUARDED_BY(lock);
	std::deque<struct timer_list *> timers_due GUARDED_BY(lock);
	std::deque<struct tasklet_struct *> tasklets GUARDED_BY(lock);
	const struct timer_list *running_timer GUARDED_BY(lock) = nullptr;
	unsigned long err_count GUARDED_BY(lock) = 0;
	struct task *cpu GUARDED_BY(lock) = nullptr;
	/* Told after each delivery: host_irq_raise's wait. */
	std::condition_variable delivered;
	/* Woken after each piece of work: the waits of del_timer_sync,
	 * synchronize_irq and tasklet_kill. */
	wait_queue_head_t done;
	irq_state();
};

/* Hands a due timer to the machine's thread; irq lock not held, the
 * timers lock held by the caller. */
void cpu_run_timer_locked(struct timer_list *t);
/* Takes a due timer back off the machine's thread's list: whether it was
 * there.  Timers lock held. */
bool cpu_drop_timer_locked(struct timer_list *t);
/* Waits until the timer's function does not run. */
void cpu_wait_timer(const struct timer_list *t);
/* Sets the line's level; a rise (or a level still high) delivers. */
int line_raise(unsigned irq, bool wait);
int line_lower(unsigned irq);
/* The machine's thread looks for work again: interrupts were enabled. */
void cpu_kick();
/* /proc/interrupts. */
std::string interrupts_text();

/* No handler, every line low, nothing due. */
void reset_interrupts();
void forget_cpu_thread();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_INTERRUPTS_H */
