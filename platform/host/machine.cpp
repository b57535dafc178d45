/* The machine's one owner, its reset and fault injection. */
#include "platform/machine.h"

#include <cstring>

#include "linux/err.h"
#include "linux/errno.h"
#include "media_host.h"
#include "platform/kernel/module_loader.h"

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

namespace
{

/* A service and the results it can be made to give: the kernel's error
 * numbers, or any non-zero value for a service that fails with null. */
struct fault_service {
	const char *name;
	bool null_result;
};

const fault_service fault_services[] = {
	{ "misc_register", false },    { "__arm_ioremap", true },
	{ "create_proc_entry", true }, { "clk_get", false },
	{ "clk_enable", false },       { "seq_open", false },
	{ "kmalloc", true },
};

} /* namespace */

extern "C" int host_fail(const char *service, long result)
{
	if (!service)
		return -EINVAL;
	for (const fault_service &known : fault_services) {
		if (strcmp(known.name, service) != 0)
			continue;
		if (!known.null_result && (result < -MAX_ERRNO || result > 0))
			return -EINVAL;
		struct kx::fault_state &f = kx::machine().faults;
		std::lock_guard<std::mutex> hold(f.lock);
		if (result == 0)
			f.failing.erase(known.name);
		else
			f.failing[known.name] = result;
		return 0;
	}
	return -EINVAL;
}

extern "C" int host_reset(void)
{
	struct kx::module_state &ms = kx::machine().module;

	/* The call would wait for itself. */
	if (kx::in_file_call())
		return -EBUSY;
	{
		std::lock_guard<std::mutex> hold(ms.lock);
		kx::module_refuse_refs();
	}
	/* As the death of every process would: files go first, those that
	 * calls on other threads still run on when those calls end. */
	kx::close_all_files();
	kx::unload_all_modules();
	{
		std::lock_guard<std::mutex> hold(ms.lock);
		kx::unload_locked(ms);
		kx::reset_files();
	}
	kx::reset_log();
	kx::reset_clocks();
	kx::reset_counter();
	kx::reset_time();
	kx::reset_faults();
	return 0;
}
