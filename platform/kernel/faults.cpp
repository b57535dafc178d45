/* Fault injection: which services fail, and with what result. */
#include "platform/kernel/faults.h"

#include "platform/machine.h"

namespace kx
{

// Holds the result each failing service must give, keyed by service name under one lock. fault_set
// fills the map and fault_injected queries it, writing *result only when it returns true.
bool fault_injected(const char *service, long *result)
{
	struct fault_state &f = machine().faults;
	host_lock hold(f.lock);
	if (f.failing.empty())
		return false;
	auto it = f.failing.find(service);
	if (it == f.failing.end())
		return false;
	*result = it->second;
	return true;
}

void fault_set(const char *service, long result)
{
	struct fault_state &f = machine().faults;
	host_lock hold(f.lock);
	// A stored 0 would still count as an injected fault.
	if (result == 0)
		f.failing.erase(service);
	else
		f.failing[service] = result;
}

void reset_faults()
{
	struct fault_state &f = machine().faults;
	host_lock hold(f.lock);
	f.failing.clear();
}

} /* namespace kx */
