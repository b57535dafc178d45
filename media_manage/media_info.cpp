/*
 * Information providers and the VPU status hook: meeting points through
 * which drivers offer information to each other.  The nodes and the hook
 * belong to the drivers; the module only links and calls them.
 */
#include "media_manage/media_manage.h"
#include <linux/module.h>

int32_t media_info_register(media_info *info)
{
	media_info *tail;

	if (!info)
		return MEDIA_ERR_NULL_PTR;
	/* Kept in registration order: new nodes go to the tail. */
	if (!media_handle.info_list) {
		media_handle.info_list = info;
	} else {
		for (tail = media_handle.info_list; tail->next;
		     tail = tail->next)
			;
		tail->next = info;
	}
	info->next = NULL;
	return 0;
}
EXPORT_SYMBOL(media_info_register);

int32_t media_info_unregister(media_info *info)
{
	media_info **link;

	if (!media_handle.info_list || !info)
		return MEDIA_ERR_NULL_PTR;
	/* The first node carrying the id goes, whichever node was given. */
	for (link = &media_handle.info_list; *link; link = &(*link)->next) {
		if ((*link)->id == info->id) {
			*link = (*link)->next;
			break;
		}
	}
	info->next = NULL;
	return 0;
}
EXPORT_SYMBOL(media_info_unregister);

int32_t media_info_find(uint32_t id, void *arg)
{
	media_info *node;

	if (!media_handle.info_list || !arg)
		return MEDIA_ERR_NULL_PTR;
	for (node = media_handle.info_list; node; node = node->next)
		if (node->id == id)
			return node->get(arg);
	return MEDIA_ERR_NOT_FOUND;
}
EXPORT_SYMBOL(media_info_find);

int32_t media_vpu_register(media_vpu_status_fn fn)
{
	media_handle.vpu_status_fn = fn;
	return 0;
}
EXPORT_SYMBOL(media_vpu_register);

int32_t media_vpu_unregister(void)
{
	media_handle.vpu_status_fn = NULL;
	return 0;
}
EXPORT_SYMBOL(media_vpu_unregister);

int32_t media_get_vpu_status(void)
{
	if (!media_handle.vpu_status_fn)
		return 0;
	return media_handle.vpu_status_fn();
}
EXPORT_SYMBOL(media_get_vpu_status);
