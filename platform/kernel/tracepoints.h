/* The tracepoints' side the loader calls: a going module's tracepoints
 * and probes leave the lists before its code is unmapped. */
#ifndef PLATFORM_KERNEL_TRACEPOINTS_H
#define PLATFORM_KERNEL_TRACEPOINTS_H

#include <cstdint>
#include <functional>
#include <string>

namespace kx
{

/* holds tells whether an address is the module's.  Its tracepoints are
 * detached (armed again, for a module whose memory stays); its probes
 * still registered are unregistered, each with an error line naming the
 * tracepoint. */
void forget_module_tracepoints(const std::string &name,
			       const std::function<bool(uintptr_t)> &holds);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_TRACEPOINTS_H */
