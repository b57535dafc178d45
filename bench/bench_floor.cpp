#include "bench_floor.h"

#include <cstdarg>
#include <cstdio>

namespace floor_of
{

__attribute__((noinline)) uint32_t load(const volatile uint32_t *reg)
{
	return *reg;
}

__attribute__((noinline)) uint32_t rate_of_interval(uint32_t us)
{
	uint32_t ms = us / 1000u;

	return ms ? 1000u / ms : 0u;
}

__attribute__((noinline)) int32_t carve(media_mem_pool *pool,
					media_mem_block *block, uint32_t size,
					uint32_t align)
{
	uint32_t start;

	if (!align)
		align = 4;
	start = (pool->base + pool->used + align - 1u) & (0u - align);
	if (start + size - pool->base > pool->size)
		return MEDIA_ERR_NO_MEM;
	block->addr = start;
	block->alt_addr = pool->alt_base + (start - pool->base);
	block->size = size;
	pool->used = start + size - pool->base;
	return 0;
}

namespace
{

/* Appends one formatted line; a full buffer keeps what fitted. */
__attribute__((format(printf, 4, 5))) void put(char *buf, size_t size,
					       size_t *at, const char *fmt, ...)
{
	va_list ap;
	int n;

	if (*at >= size)
		return;
	va_start(ap, fmt);
	n = vsnprintf(buf + *at, size - *at, fmt, ap);
	va_end(ap);
	if (n > 0)
		*at += (size_t)n < size - *at ? (size_t)n : size - *at - 1;
}

} /* namespace */

__attribute__((noinline)) size_t format_dump(char *buf, size_t size,
					     const rig::dump_values &v)
{
	static const char rule[] =
		"-----------------------------------------------\n";
	size_t at = 0;

	put(buf, size, &at, "%s", rule);
	put(buf, size, &at, "HARDWARE VERSION : %s\n", "KX5300");
	put(buf, size, &at, "DRIVER   VERSION : %s\n", v.revision);
	put(buf, size, &at, "THIS VERSION BUILD ON %x\n", v.build_date);
	put(buf, size, &at, "Quillmere Co., Ltd.\n");
	put(buf, size, &at, "%s", rule);
	put(buf, size, &at, "PTS RATE: %d HZ\n\n", (int)v.pts_rate);
	put(buf, size, &at,
	    "VPU CHAN %d BIND WITH ENC CHAN %d [PIC WIDTH:%d HEIGHT:%d]\n", 0,
	    0, (int)v.width, (int)v.height);
	put(buf, size, &at, "VPU CHAN %d NOT BIND\n", 1);
	put(buf, size, &at, "VPU CHAN %d BIND WITH VOU\n", 2);
	put(buf, size, &at, "VPU CHAN %d NOT CREAT\n", 3);
	put(buf, size, &at, "%s", rule);
	return at;
}

} /* namespace floor_of */
