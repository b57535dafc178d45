/* The module's channel tables, read once each as the module reads them. */
#include "drivers/registry.h"

#include "media_host.h"
#include "media_manage/media_manage.h"

namespace ref
{

const void *registered_table(bool source, media_chan_id id)
{
	if (!host_module_loaded())
		return nullptr;
	if (source) {
		uint32_t n = id - MEDIA_CHAN_BASE;
		return n < MEDIA_VPU_CHAN_NUM
			       ? READ_ONCE(media_handle.src_ops[n])
			       : nullptr;
	}
	int slot = media_dst_slot(id);
	return slot >= 0 ? READ_ONCE(media_handle.dst_ops[slot]) : nullptr;
}

} /* namespace ref */
