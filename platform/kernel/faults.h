/*
 * Fault injection: the point in each kernel service where it can be made
 * to fail as on a broken board.  The host kit says which services fail and
 * with what; the services ask here on every call.
 */
#ifndef PLATFORM_KERNEL_FAULTS_H
#define PLATFORM_KERNEL_FAULTS_H

#include <map>
#include <string>

#include "platform/thread_safety.h"

namespace kx
{

struct fault_state {
	host_mutex lock;
	std::map<std::string, long> failing GUARDED_BY(lock);
};

/* Whether the named service is made to fail, and with what result. */
bool fault_injected(const char *service, long *result);
/* From now on the named service fails with result; 0 heals it. */
void fault_set(const char *service, long result);
/* No service fails. */
void reset_faults();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_FAULTS_H */
