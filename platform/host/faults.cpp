/* The kit's fault injection: which kernel services can be made to fail,
 * and the results each can give. */
#include <cstring>

#include "linux/err.h"
#include "linux/errno.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/faults.h"

namespace
{

/* A service and the results it can be made to give: the kernel's error
 * numbers, or any non-zero value for a service that fails with null.  The
 * one list of them: host_fault_service reads it out for the simulator and
 * its completion. */
struct fault_service {
	const char *name;
	bool null_result;
};

const fault_service fault_services[] = {
	{ "misc_register", false },    { "__arm_ioremap", true },
	{ "create_proc_entry", true }, { "clk_get", false },
	{ "clk_enable", false },       { "seq_open", false },
	{ "kmalloc", true },	       { "dma_alloc_coherent", true },
};

} /* namespace */

extern "C" int host_fail(const char *service, long result)
{
	kx::errno_kept keep;
	if (!service)
		return -EINVAL;
	for (const fault_service &known : fault_services) {
		if (strcmp(known.name, service) != 0)
			continue;
		if (!known.null_result && (result < -MAX_ERRNO || result > 0))
			return -EINVAL;
		kx::fault_set(known.name, result);
		return 0;
	}
	return -EINVAL;
}

extern "C" const char *host_fault_service(unsigned index, int *returns_null)
{
	if (index >= sizeof fault_services / sizeof fault_services[0])
		return nullptr;
	if (returns_null)
		*returns_null = fault_services[index].null_result ? 1 : 0;
	return fault_services[index].name;
}
