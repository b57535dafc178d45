/* The spinlock checks that other services share: whether the calling
 * thread may sleep. */
#ifndef PLATFORM_KERNEL_SPINLOCK_DEBUG_H
#define PLATFORM_KERNEL_SPINLOCK_DEBUG_H

namespace kx
{

/* Reports, as the debug kernel does, a call of the named service that may
 * sleep made while the calling thread holds a spinlock. */
void might_sleep(const char *service);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_SPINLOCK_DEBUG_H */
