/*
 * The frame encoder block's model, for the kit (host_reg_model_set) and
 * the simulator's model command.  A start takes EXCHIP_FRAME_NS on the
 * machine's clock: then the block is done, its result is ready and,
 * with its interrupt enabled, its line is raised, and stays so until the
 * driver clears DONE.  The encoded length is half the input, plus the
 * sequence number's low byte, so that a test can tell frames apart.
 * The line follows DONE: a load of STATUS that finds it clear lowers the
 * line, so that a raise due for a frame a reset ended is one spurious
 * interrupt, not a stuck line.
 *
 * Two switches of the model's own, poked from the test's side: a
 * non-zero EXCHIP_MODEL_HANG makes the block take frames and never
 * finish them (a reset ends what it was on); a non-zero
 * EXCHIP_MODEL_STUCK keeps a raised line high whatever the driver does.
 */
#include <media_host.h>

#include "example_chip.h"

/* One block: the driver serves one. */
static struct {
	int busy;
	uint64_t due; /* when the running frame is done */
	uint32_t length;
	uint32_t seq;
} block;

static uint32_t reg(const struct host_reg_access *a, uint32_t offset)
{
	uint32_t v = 0;

	host_reg_peek(a->phys - a->offset + offset, 4, &v);
	return v;
}

static void set_reg(const struct host_reg_access *a, uint32_t offset,
		    uint32_t v)
{
	host_reg_poke(a->phys - a->offset + offset, 4, v);
}

static void lower(const struct host_reg_access *a)
{
	if (a->irq_count && !reg(a, EXCHIP_MODEL_STUCK))
		host_irq_lower(a->irq[0]);
}

/* The frame's output, from the input, into the frame buffer. */
static void write_output(const struct host_reg_access *a)
{
	uint8_t in[EXCHIP_FB_IN];
	uint32_t fb = reg(a, EXCHIP_FB);
	uint32_t n = block.length < EXCHIP_FB_IN ? block.length : EXCHIP_FB_IN;
	uint32_t i;

	if (!fb || host_dma_read(fb + EXCHIP_FB_IN, in, sizeof(in)) != 0)
		return;
	for (i = 0; i < n; i++)
		in[i] ^= (uint8_t)block.seq;
	host_dma_write(fb, in, n);
}

/* A frame due by now is done: its result and status are the block's. */
static void settle(const struct host_reg_access *a)
{
	if (!block.busy || host_time_now() < block.due)
		return;
	block.busy = 0;
	write_output(a);
	set_reg(a, EXCHIP_RESULT, block.length);
	set_reg(a, EXCHIP_STATUS, EXCHIP_STATUS_DONE);
}

static uint32_t exchip_model_read(const struct host_reg_access *a)
{
	uint32_t v = 0;

	if (a->offset == EXCHIP_ID)
		return EXCHIP_ID_VALUE;
	settle(a);
	if (a->offset == EXCHIP_STATUS) {
		v = reg(a, EXCHIP_STATUS);
		if (!(v & EXCHIP_STATUS_DONE))
			lower(a);
		return v | (block.busy ? EXCHIP_STATUS_BUSY : 0);
	}
	host_reg_peek(a->phys, a->width, &v);
	return v;
}

static void exchip_model_write(const struct host_reg_access *a, uint32_t value)
{
	unsigned int irq = a->irq_count ? a->irq[0] : 0;

	switch (a->offset) {
	case EXCHIP_ID:
		return;
	case EXCHIP_CTRL:
		if (value & EXCHIP_CTRL_RESET) {
			block.busy = 0;
			set_reg(a, EXCHIP_STATUS, 0);
			lower(a);
		} else if ((value & EXCHIP_CTRL_START) && !block.busy) {
			block.busy = 1;
			set_reg(a, EXCHIP_STATUS, 0);
			if (reg(a, EXCHIP_MODEL_HANG)) {
				block.due = ~(uint64_t)0;
				return;
			}
			block.due = host_time_now() + EXCHIP_FRAME_NS;
			block.seq = reg(a, EXCHIP_JOB);
			block.length =
				reg(a, EXCHIP_SIZE) / 2 + (block.seq & 0xff);
			if (a->irq_count &&
			    (reg(a, EXCHIP_IRQ_EN) & EXCHIP_STATUS_DONE))
				host_irq_raise_after(irq, EXCHIP_FRAME_NS);
		}
		return;
	case EXCHIP_STATUS:
		settle(a);
		if (value & EXCHIP_STATUS_DONE) {
			set_reg(a, EXCHIP_STATUS,
				reg(a, EXCHIP_STATUS) & ~EXCHIP_STATUS_DONE);
			lower(a);
		}
		return;
	default:
		host_reg_poke(a->phys, a->width, value);
	}
}

const struct host_reg_model media_host_model = { exchip_model_read,
						 exchip_model_write };
