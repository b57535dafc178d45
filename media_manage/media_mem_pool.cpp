/*
 * Buffer pool carving: consecutive aligned blocks out of a pool that a
 * driver owns.  Works on addresses only; never touches the pool's memory.
 */
#include "media_manage/media_manage.h"
#include <linux/module.h>

int32_t media_malloc(media_mem_pool *pool, media_mem_block *block,
		     uint32_t size, uint32_t align)
{
	u32 cur, start, end;

	if (!align)
		align = 4;
	cur = pool->base + pool->used;
	start = (cur + align - 1u) & (0u - align);
	end = start + size;
	/* A start or end that wrapped past 0xFFFFFFFF does not fit either;
	 * without a wrap, end - base is the room the block needs. */
	if (cur < pool->base || start < cur || end < start ||
	    end - pool->base > pool->size)
		return MEDIA_ERR_NO_MEM;

	block->addr = start;
	block->alt_addr = pool->alt_base + (start - pool->base);
	block->size = size;
	pool->used = end - pool->base;
	return 0;
}
EXPORT_SYMBOL(media_malloc);
