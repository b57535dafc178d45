/* Interrupt lines and their handlers, and tasklets.  A line raised by a
 * device's model runs its handlers in interrupt context on the machine's
 * own thread, with interrupts disabled; a threaded handler's second half
 * runs on a kernel thread of its own, "irq/N-name".  Tasklets run in
 * softirq context on the same thread. */
#ifndef PLATFORM_LINUX_INTERRUPT_H
#define PLATFORM_LINUX_INTERRUPT_H

#include "linux/hardirq.h"
#include "linux/irqflags.h"
#include "linux/sched.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lines of the machine's interrupt controller. */
#define NR_IRQS 128

typedef int irqreturn_t;
#define IRQ_NONE 0
#define IRQ_HANDLED 1
#define IRQ_WAKE_THREAD 2
#define IRQ_RETVAL(x) ((x) != 0)

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

#define IRQF_DISABLED 0x00000020
#define IRQF_SAMPLE_RANDOM 0x00000040
#define IRQF_SHARED 0x00000080
#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
#define IRQF_ONESHOT 0x00002000

/* 0, or: -EINVAL for a line the machine has not, no handler, or a shared
 * request without dev_id; -EBUSY when the line has a handler and either
 * request is not shared; -ENOMEM when the thread could not be made. */
int request_threaded_irq(unsigned int irq, irq_handler_t handler,
			 irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *dev);

static inline int request_irq(unsigned int irq, irq_handler_t handler,
			      unsigned long flags, const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, NULL, flags, name, dev);
}

/* Takes off the handler of dev_id, once it is not running; warns when
 * the line has no such handler. */
void free_irq(unsigned int irq, void *dev_id);

/* The same, as a managed resource of dev: the handler is freed after the
 * driver's remove, or when its probe fails, the last taken first. */
struct device;
int devm_request_threaded_irq(struct device *dev, unsigned int irq,
			      irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long flags, const char *name,
			      void *dev_id);

static inline int devm_request_irq(struct device *dev, unsigned int irq,
				   irq_handler_t handler, unsigned long flags,
				   const char *name, void *dev_id)
{
	return devm_request_threaded_irq(dev, irq, handler, NULL, flags, name,
					 dev_id);
}

/* Frees a handler that devm_request_irq gave dev before its driver lets
 * go; warns when dev does not manage it. */
void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id);

/* Masks the line and waits until no handler of it runs. */
void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
/* Undoes one disable; a line still raised is then taken. */
void enable_irq(unsigned int irq);
void synchronize_irq(unsigned int irq);

/* ---- Tasklets ---------------------------------------------------------- */

enum { TASKLET_STATE_SCHED, TASKLET_STATE_RUN };

struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	int count; /* disables not undone */
	void (*func)(unsigned long);
	unsigned long data;
};

#define DECLARE_TASKLET(name, func, data) \
	struct tasklet_struct name = { NULL, 0, 0, (func), (data) }
#define DECLARE_TASKLET_DISABLED(name, func, data) \
	struct tasklet_struct name = { NULL, 0, 1, (func), (data) }

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
		  unsigned long data);
/* Runs it once soon, however often it is scheduled before it runs. */
void tasklet_schedule(struct tasklet_struct *t);
#define tasklet_hi_schedule(t) tasklet_schedule(t)
/* Waits until it is neither scheduled nor running; not in interrupt
 * context. */
void tasklet_kill(struct tasklet_struct *t);
void tasklet_disable(struct tasklet_struct *t);
void tasklet_enable(struct tasklet_struct *t);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_INTERRUPT_H */
