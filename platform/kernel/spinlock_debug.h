/* The spinlock checks that other services share. */
#ifndef PLATFORM_KERNEL_SPINLOCK_DEBUG_H
#define PLATFORM_KERNEL_SPINLOCK_DEBUG_H

namespace kx
{

/* How many spinlocks the calling thread holds (one that another thread
 * released, a wrong owner's unlock, no longer counts). */
unsigned spinlocks_held();

/* The sleep checks' report for a sleep in atomic context (an interrupt
 * handler, a softirq, a spinlock held, interrupts disabled): "BUG:
 * sleeping function called from invalid context at FILE:LINE" and the
 * backtrace from ret. */
void might_sleep_at(const char *file, int line, const void *ret);
#define KX_MIGHT_SLEEP() \
	kx::might_sleep_at(__FILE__, __LINE__, __builtin_return_address(0))

} /* namespace kx */

#endif /* PLATFORM_KERNEL_SPINLOCK_DEBUG_H */
