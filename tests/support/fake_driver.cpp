/*
 * Builds operation tables whose entries write each call to a text log and return a code preset in
 * their channel. The constructor fills the tables and makes the new driver the active one. The
 * static entries receive only table pointers, so they recover the channel from the table's address
 * and reach the shared log through the active pointer. Entries that write channel names therefore
 * need a live driver.
 */
#include "support/fake_driver.h"

#include <cstdio>
#include <stdexcept>

namespace fake
{

static driver *active;

driver *current()
{
	return active;
}

static src_chan *src_of(const media_src_ops *ops)
{
	/* ops is the first member of its channel. */
	return reinterpret_cast<src_chan *>(const_cast<media_src_ops *>(ops));
}

static dst_chan *dst_of(const media_dst_ops *ops)
{
	// Valid only for a table embedded in a dst_chan, where ops is the first member too.
	return reinterpret_cast<dst_chan *>(const_cast<media_dst_ops *>(ops));
}

static void record(const std::string &call)
{
	if (active)
		active->calls.push_back(call);
}

static int32_t src_bind(const media_src_ops *s, const media_dst_ops *d)
{
	record(src_of(s)->name + ".bind(" + active->name_of(s) + "," +
	       active->name_of(d) + ")");
	return src_of(s)->bind_ret;
}

static int32_t src_unbind(const media_src_ops *s)
{
	record(src_of(s)->name + ".unbind(" + active->name_of(s) + ")");
	return src_of(s)->unbind_ret;
}

static int32_t src_getbind(const media_src_ops *s, const media_dst_ops **d)
{
	record(src_of(s)->name + ".getbind(" + active->name_of(s) + ")");
	src_chan *c = src_of(s);
	// With getbind_ret -7 the caller's pointer stays as it was, unless fill_on_error is set; then
	// it receives peer although -7 is returned.
	if (c->getbind_ret == 0 || c->fill_on_error)
		*d = c->peer;
	return c->getbind_ret;
}

static int32_t src_bind_aux(const media_src_ops *s, const media_dst_ops *d)
{
	record(src_of(s)->name + ".bind_aux(" + active->name_of(s) + "," +
	       active->name_of(d) + ")");
	return src_of(s)->bind_aux_ret;
}

static int32_t dst_reserved(void)
{
	record("reserved()");
	return 0;
}

static int32_t dst_bind(const media_src_ops *s, const media_dst_ops *d)
{
	record(dst_of(d)->name + ".bind(" + active->name_of(s) + "," +
	       active->name_of(d) + ")");
	return dst_of(d)->bind_ret;
}

static int32_t dst_unbind(const media_dst_ops *d)
{
	record(dst_of(d)->name + ".unbind(" + active->name_of(d) + ")");
	return dst_of(d)->unbind_ret;
}

static int32_t dst_getbind(const media_src_ops **s, const media_dst_ops *d)
{
	record(dst_of(d)->name + ".getbind(" + active->name_of(d) + ")");
	dst_chan *c = dst_of(d);
	if (c->getbind_ret == 0 || c->fill_on_error)
		*s = c->peer;
	return c->getbind_ret;
}

static void init_dst(dst_chan &c, const std::string &name)
{
	c.ops = { dst_reserved, dst_bind, dst_unbind, dst_getbind };
	c.name = name;
}

driver::driver()
{
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++) {
		vpu[n].ops = { src_bind, src_unbind, src_getbind,
			       src_bind_aux };
		vpu[n].name = "vpu" + std::to_string(n);
	}
	for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++)
		init_dst(enc[n], "enc" + std::to_string(n));
	init_dst(vou, "vou");
	init_dst(aux, "aux");
	// The newest driver takes over the recording from one built earlier.
	active = this;
}

driver::~driver()
{
	// Destroying an older driver must not stop a newer one from recording.
	if (active == this)
		active = nullptr;
}

int32_t driver::register_src(unsigned n, uint32_t w, uint32_t h)
{
	return media_src_register(MEDIA_CHAN_BASE + n, &vpu[n].ops, w, h);
}

dst_chan &driver::dst(media_chan_id id)
{
	if (id == MEDIA_DST_VOU)
		return vou;
	if (id == MEDIA_DST_AUX)
		return aux;
	// Encoder ids count up from MEDIA_CHAN_BASE, so MEDIA_CHAN_BASE + 3 selects enc[3].
	if (id - MEDIA_CHAN_BASE < MEDIA_ENC_CHAN_NUM)
		return enc[id - MEDIA_CHAN_BASE];
	// The throw leaves register_dst before the module is called.
	throw std::out_of_range("not a destination id");
}

int32_t driver::register_dst(media_chan_id id, uint32_t w, uint32_t h)
{
	return media_dst_register(id, &dst(id).ops, w, h);
}

std::string driver::name_of(const media_src_ops *ops) const
{
	if (!ops)
		return "null";
	// Only addresses are compared, so a foreign table is never read.
	for (const src_chan &c : vpu)
		if (&c.ops == ops)
			return c.name;
	return "?";
}

std::string driver::name_of(const media_dst_ops *ops) const
{
	if (!ops)
		return "null";
	for (const dst_chan &c : enc)
		if (&c.ops == ops)
			return c.name;
	if (&vou.ops == ops)
		return vou.name;
	if (&aux.ops == ops)
		return aux.name;
	return "?";
}

} /* namespace fake */
