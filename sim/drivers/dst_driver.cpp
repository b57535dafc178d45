/*
 * The destination entries of the reference drivers: an encoder channel,
 * the VOU or the auxiliary destination takes one source at a time.
 *
 * The module calls bind first when it connects a VPU channel to an
 * encoder channel or the VOU, and unbind only to undo that bind when the
 * VPU channel then refuses.  getbind answers which source this channel
 * takes.  The auxiliary destination hears nothing from the module but
 * getbind queries: its VPU channel tells it (dst_source_joined).
 */
#include <cerrno>
#include <cstddef>

#include "drivers/dst_driver.h"

namespace ref
{

static struct dst_chan *dst_of(const media_dst_ops *ops)
{
	/* ops is the first member of its channel. */
	return reinterpret_cast<struct dst_chan *>(
		const_cast<media_dst_ops *>(ops));
}

static int32_t dst_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	struct chan &c = dst_of(dst)->c;
	int32_t ret = c.refuse[ENTRY_BIND];

	/* One source at a time; the same one again is no change. */
	if (!ret && c.takes && c.takes != src)
		ret = -EBUSY;
	if (!ret)
		c.takes = src;
	return traced(call_text(c, "bind", src, dst), ret);
}

/* Only ever the undoing of this channel's own bind. */
static int32_t dst_unbind(const media_dst_ops *dst)
{
	struct chan &c = dst_of(dst)->c;
	int32_t ret = c.refuse[ENTRY_UNBIND];

	if (!ret)
		c.takes = nullptr;
	return traced(call_text(c, "unbind", dst), ret);
}

/* The place to fill comes first in this entry. */
static int32_t dst_getbind(const media_src_ops **src, const media_dst_ops *dst)
{
	struct chan &c = dst_of(dst)->c;
	int32_t ret = c.refuse[ENTRY_GETBIND];
	std::string call = call_text(c, "getbind", dst);

	if (!ret) {
		*src = c.takes;
		call += " reports " + table_name(c.takes);
	}
	return traced(call, ret);
}

/* The channel's table and picture size go to the module. */
static int32_t dst_probe(struct chan *c, uint32_t width, uint32_t height)
{
	return media_dst_register(c->id,
				  static_cast<const media_dst_ops *>(c->table),
				  width, height);
}

/* The module forgets the table without calling it: a binding the
 * channel holds stays here. */
static int32_t dst_remove(struct chan *c)
{
	return media_dst_unregister(c->id);
}

void dst_setup(struct dst_chan &d, const char *name, const char *driver,
	       media_chan_id id, media_pic_size size)
{
	/* reserved: the module never calls it, so there is none. */
	d.ops = { nullptr, dst_bind, dst_unbind, dst_getbind };
	d.c.name = name;
	d.c.driver = driver;
	d.c.id = id;
	d.c.source = false;
	d.c.default_size = size;
	d.c.probe = dst_probe;
	d.c.remove = dst_remove;
	d.c.table = &d.ops;
}

/* Another driver's destination (a loaded module's) hears of its source
 * through its own entries, bind and unbind: the reference VPU driver
 * calls them as the module would. */
static std::string foreign_call(const media_dst_ops *dst, const char *entry,
				const media_src_ops *src)
{
	std::string name = table_name(dst);
	std::string text = name + "." + entry + "(";
	if (src)
		text += table_name(src) + ", ";
	return text + name + ")";
}

int32_t dst_source_joined(const media_dst_ops *dst, const media_src_ops *src)
{
	struct chan *c = owner_of(dst);

	if (!c) {
		if (!table_alive(dst) || !dst->bind)
			return -EINVAL;
		return traced(foreign_call(dst, "bind", src),
			      dst->bind(src, dst));
	}
	if (c->source)
		return -EINVAL;
	if (c->takes && c->takes != src)
		return -EBUSY;
	c->takes = src;
	return 0;
}

void dst_source_left(const media_dst_ops *dst, const media_src_ops *src)
{
	struct chan *c = owner_of(dst);

	/* A table whose module is gone is not called. */
	if (!c) {
		if (table_alive(dst) && dst->unbind)
			traced(foreign_call(dst, "unbind", nullptr),
			       dst->unbind(dst));
		return;
	}
	/* A destination that already took another source keeps it. */
	if (!c->source && c->takes == src)
		c->takes = nullptr;
}

} /* namespace ref */
