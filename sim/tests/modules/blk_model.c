/* A block's register model, as the simulator's model command loads it:
 * the version register reads 0x00010203, the rest is plain memory. */
#include <media_host.h>

static uint32_t blk_read(const struct host_reg_access *a)
{
	uint32_t v = 0;

	if (a->offset == 4)
		return 0x00010203;
	host_reg_peek(a->phys, a->width, &v);
	return v;
}

static void blk_write(const struct host_reg_access *a, uint32_t value)
{
	host_reg_poke(a->phys, a->width, value);
}

const struct host_reg_model media_host_model = { blk_read, blk_write };
