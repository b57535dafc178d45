/* The machine's one owner, its reset and fault injection. */
#include "platform/machine.h"

#include "media_host.h"

namespace kx
{

struct machine &make_machine()
{
	static struct machine m;
	return m;
}

bool fault_injected(const char *service, long *result)
{
	struct fault_state &f = machine().faults;
	std::lock_guard<std::mutex> hold(f.lock);
	if (f.failing.empty())
		return false;
	auto it = f.failing.find(service);
	if (it == f.failing.end())
		return false;
	*result = it->second;
	return true;
}

void reset_faults()
{
	struct fault_state &f = machine().faults;
	std::lock_guard<std::mutex> hold(f.lock);
	f.failing.clear();
}

} /* namespace kx */

extern "C" void host_fail(const char *service, long result)
{
	static const char *const services[] = {
		"misc_register", "__arm_ioremap", "create_proc_entry",
		"clk_get",	 "clk_enable",	  "seq_open",
	};
	if (!service)
		return;
	for (const char *known : services) {
		if (std::string(known) != service)
			continue;
		struct kx::fault_state &f = kx::machine().faults;
		std::lock_guard<std::mutex> hold(f.lock);
		if (result == 0)
			f.failing.erase(known);
		else
			f.failing[known] = result;
		return;
	}
}

extern "C" void host_reset(void)
{
	if (host_module_loaded()) {
		/* Files still open keep the module pinned; a reset closes
		 * them first, as the death of every process would. */
		kx::reset_files();
		host_module_unload();
	}
	kx::reset_files();
	kx::reset_log();
	kx::reset_clocks();
	kx::reset_counter();
	kx::reset_time();
	kx::reset_faults();
}
