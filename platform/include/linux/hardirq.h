/* Contexts: whether the calling thread runs an interrupt handler, a
 * softirq (a tasklet or a timer) or holds a spinlock.  Interrupt handlers,
 * tasklets and timers run on the machine's own thread, in atomic context;
 * work items and kernel threads in process context on kernel threads; a
 * program's call in the program's own thread. */
#ifndef PLATFORM_LINUX_HARDIRQ_H
#define PLATFORM_LINUX_HARDIRQ_H

#ifdef __cplusplus
extern "C" {
#endif

#define PREEMPT_BITS 8
#define SOFTIRQ_BITS 8
#define HARDIRQ_BITS 10
#define PREEMPT_SHIFT 0
#define SOFTIRQ_SHIFT (PREEMPT_SHIFT + PREEMPT_BITS)
#define HARDIRQ_SHIFT (SOFTIRQ_SHIFT + SOFTIRQ_BITS)
#define PREEMPT_MASK (((1UL << PREEMPT_BITS) - 1) << PREEMPT_SHIFT)
#define SOFTIRQ_MASK (((1UL << SOFTIRQ_BITS) - 1) << SOFTIRQ_SHIFT)
#define HARDIRQ_MASK (((1UL << HARDIRQ_BITS) - 1) << HARDIRQ_SHIFT)
#define PREEMPT_OFFSET (1UL << PREEMPT_SHIFT)
#define SOFTIRQ_OFFSET (1UL << SOFTIRQ_SHIFT)
#define HARDIRQ_OFFSET (1UL << HARDIRQ_SHIFT)

/* The calling thread's count: the spinlocks it holds and preemption
 * disables in the low bits, a running softirq and interrupt handler in
 * the softirq and hardirq fields. */
unsigned long preempt_count(void);

#define hardirq_count() (preempt_count() & HARDIRQ_MASK)
#define softirq_count() (preempt_count() & SOFTIRQ_MASK)
#define irq_count() (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK))
#define in_irq() (hardirq_count() != 0)
#define in_softirq() (softirq_count() != 0)
#define in_interrupt() (irq_count() != 0)
#define in_atomic() (preempt_count() != 0)

void preempt_disable(void);
void preempt_enable(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_HARDIRQ_H */
