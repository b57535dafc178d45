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
	/* Kept in registration order: new nodes go to the tail.  The head is
	 * read once, since an open of the control device may clear it. */
	tail = READ_ONCE(media_handle.info_list);
	if (!tail) {
		WRITE_ONCE(media_handle.info_list, info);
	} else {
		while (tail->next)
			tail = tail->next;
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
	/* Read once: an open of the control device may clear it meanwhile. */
	media_info *node = READ_ONCE(media_handle.info_list);

	if (!node || !arg)
		return MEDIA_ERR_NULL_PTR;
	for (; node; node = node->next)
		if (node->id == id)
			return node->get(arg);
	return MEDIA_ERR_NOT_FOUND;
}
EXPORT_SYMBOL(media_info_find);

int32_t media_vpu_register(media_vpu_status_fn fn)
{
	WRITE_ONCE(media_handle.vpu_status_fn, fn);
	return 0;
}
EXPORT_SYMBOL(media_vpu_register);

int32_t media_vpu_unregister(void)
{
	WRITE_ONCE(media_handle.vpu_status_fn, NULL);
	return 0;
}
EXPORT_SYMBOL(media_vpu_unregister);

int32_t media_get_vpu_status(void)
{
	/* The hook tested is the hook called, whatever an open clears. */
	media_vpu_status_fn fn = READ_ONCE(media_handle.vpu_status_fn);

	if (!fn)
		return 0;
	return fn();
}
EXPORT_SYMBOL(media_get_vpu_status);
