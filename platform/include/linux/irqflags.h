/* Interrupts on the chip's one CPU: while any thread has them disabled, no
 * interrupt handler, tasklet or timer starts on the machine's thread. */
#ifndef PLATFORM_LINUX_IRQFLAGS_H
#define PLATFORM_LINUX_IRQFLAGS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The flags a save returns: non-zero when interrupts were disabled. */
unsigned long arch_local_irq_save(void);
void arch_local_irq_restore(unsigned long flags);
void arch_local_irq_disable(void);
void arch_local_irq_enable(void);
int arch_irqs_disabled(void);

#define local_irq_save(flags)                    \
	do {                                     \
		(flags) = arch_local_irq_save(); \
	} while (0)
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define irqs_disabled() arch_irqs_disabled()

/* Softirqs (tasklets, timers) held off while the count is raised. */
void local_bh_disable(void);
void local_bh_enable(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_IRQFLAGS_H */
