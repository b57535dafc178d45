/* The kit's module calls: load, unload, and what the module says of
 * itself. */
#include "platform/kernel/modules.h"
#include "linux/errno.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/trace.h"

extern "C" int host_module_load(void)
{
	kx::errno_kept keep;
	return kx::trace_call("kit", "host_module_load", "", 0, "", 0,
			      [] { return kx::module_load(); });
}

extern "C" int host_module_unload(void)
{
	kx::errno_kept keep;
	int ret = kx::trace_call("kit", "host_module_unload", "", 0, "", 0,
				 [] { return kx::module_unload(); });
	/* The kit's unload is busy for every holder alike; rmmod's
	 * delete_module tells users apart. */
	return ret == -EWOULDBLOCK ? -EBUSY : ret;
}

extern "C" int host_module_loaded(void)
{
	kx::errno_kept keep;
	return kx::module_loaded() ? 1 : 0;
}

extern "C" const char *host_module_info(const char *key)
{
	kx::errno_kept keep;
	return key ? kx::module_info(key) : nullptr;
}

extern "C" int host_symbol_exported(const char *name)
{
	kx::errno_kept keep;
	return name && kx::symbol_exported(name) ? 1 : 0;
}
