/* What a driver's module left on the clock, the work queues and the
 * interrupt lines when it goes: each is taken away with the kernel's
 * report, so that nothing calls into the unloaded code. */
#ifndef PLATFORM_KERNEL_LEFTOVERS_H
#define PLATFORM_KERNEL_LEFTOVERS_H

#include <cstdint>
#include <functional>
#include <string>

namespace kx
{

/* holds tells whether an address is the module's.  Timers and work items
 * whose function is the module's are disarmed and taken off their queue,
 * interrupt handlers freed, kthreads told to stop.  False when a kthread
 * of the module did not end within a second: its code must stay
 * mapped. */
bool release_module_leftovers(const std::string &name,
			      const std::function<bool(uintptr_t)> &holds);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_LEFTOVERS_H */
