/*
 * The reference VPU driver: four source channels, ids 0x100 to 0x103.
 *
 * A worked example of a source driver.  Each channel registers its own
 * operation table, because the module calls the entries with table
 * addresses only: the address is how an entry knows which channel is
 * meant.  The binding lives here, in the channel; the module keeps none
 * and asks getbind whenever it needs to know.
 */
#include <cerrno>

#include "drivers/dst_driver.h"
#include "drivers/ref_driver.h"

namespace ref
{

namespace
{

struct vpu_chan {
	media_src_ops ops; /* first: the table's address is the channel's */
	struct chan c;
};

struct vpu_chan vpu[MEDIA_VPU_CHAN_NUM];

struct vpu_chan *vpu_of(const media_src_ops *ops)
{
	return reinterpret_cast<struct vpu_chan *>(
		const_cast<media_src_ops *>(ops));
}

/* An encoder channel or the VOU has accepted this channel already: a
 * refusal here makes the module call that destination's unbind. */
int32_t vpu_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	struct chan &c = vpu_of(src)->c;
	int32_t ret = c.refuse[ENTRY_BIND];

	/* One destination at a time; the same one again is no change. */
	if (!ret && c.feeds && c.feeds != dst)
		ret = -EBUSY;
	if (!ret)
		c.feeds = dst;
	return traced(call_text(c, "bind", src, dst), ret);
}

/* The module calls no destination entry when a source unbinds, so the
 * destination hears it from this driver.  The module ignores the result:
 * a refusal here leaves the binding in place. */
int32_t vpu_unbind(const media_src_ops *src)
{
	struct chan &c = vpu_of(src)->c;
	int32_t ret = c.refuse[ENTRY_UNBIND];

	if (!ret && c.feeds) {
		dst_source_left(c.feeds, src);
		c.feeds = nullptr;
	}
	return traced(call_text(c, "unbind", src), ret);
}

/* Fills *dst before returning 0; on any other result the module reads
 * nothing. */
int32_t vpu_getbind(const media_src_ops *src, const media_dst_ops **dst)
{
	struct chan &c = vpu_of(src)->c;
	int32_t ret = c.refuse[ENTRY_GETBIND];
	std::string call = call_text(c, "getbind", src);

	if (!ret) {
		*dst = c.feeds;
		call += " reports " + table_name(c.feeds);
	}
	return traced(call, ret);
}

/* For the auxiliary destination the module calls this entry alone, and
 * its result is the bind's: this driver tells the destination itself. */
int32_t vpu_bind_aux(const media_src_ops *src, const media_dst_ops *aux)
{
	struct chan &c = vpu_of(src)->c;
	int32_t ret = c.refuse[ENTRY_BIND_AUX];

	if (!ret && c.feeds && c.feeds != aux)
		ret = -EBUSY;
	if (!ret)
		ret = dst_source_joined(aux, src);
	if (!ret)
		c.feeds = aux;
	return traced(call_text(c, "bind_aux", src, aux), ret);
}

/* The channel's table and picture size go to the module. */
int32_t vpu_probe(struct chan *c, uint32_t width, uint32_t height)
{
	return media_src_register(c->id, &vpu[c->id - MEDIA_CHAN_BASE].ops,
				  width, height);
}

/* The module forgets the table; it calls none of its entries, so a
 * binding the channel holds stays here. */
int32_t vpu_remove(struct chan *c)
{
	return media_src_unregister(c->id);
}

const char *const vpu_names[MEDIA_VPU_CHAN_NUM] = { "vpu0", "vpu1", "vpu2",
						    "vpu3" };
/* VPU channel 2 feeds the VOU and so has the VOU's size. */
const media_pic_size vpu_sizes[MEDIA_VPU_CHAN_NUM] = {
	{ 1920, 1080 }, { 1280, 720 }, { 1280, 720 }, { 720, 576 }
};

} /* namespace */

void vpu_driver_channels(std::vector<struct chan *> &out)
{
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++) {
		struct vpu_chan &v = vpu[n];
		v.ops = { vpu_bind, vpu_unbind, vpu_getbind, vpu_bind_aux };
		v.c.name = vpu_names[n];
		v.c.driver = "vpu";
		v.c.id = MEDIA_CHAN_BASE + n;
		v.c.source = true;
		v.c.default_size = vpu_sizes[n];
		v.c.probe = vpu_probe;
		v.c.remove = vpu_remove;
		v.c.table = &v.ops;
		out.push_back(&v.c);
	}
}

} /* namespace ref */
