/* The kit's PTS counter register: set, read, run and its mappings. */
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/device_memory.h"

extern "C" void host_pts_counter_set(uint32_t value)
{
	kx::errno_kept keep;
	kx::counter_set(value);
}

extern "C" uint32_t host_pts_counter_get(void)
{
	kx::errno_kept keep;
	return kx::counter_get();
}

extern "C" void host_pts_counter_run(int on)
{
	kx::errno_kept keep;
	kx::counter_run(on != 0);
}

extern "C" int host_iomem_mapped(void)
{
	kx::errno_kept keep;
	return kx::counter_mappings();
}
