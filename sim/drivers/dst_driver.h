/*
 * What the three destination drivers (encoder, VOU, auxiliary) share: a
 * destination channel keeps the one source it takes, and their entries
 * are the same code.  Each channel still has its own operation table,
 * since the table's address is the channel's identity.
 */
#ifndef SIM_DST_DRIVER_H
#define SIM_DST_DRIVER_H

#include "drivers/ref_driver.h"

namespace ref
{

/* A destination channel: the table comes first, so that an entry finds
 * its channel from the table address it is called with. */
struct dst_chan {
	media_dst_ops ops;
	chan c;
};

/* Sets up a channel of a destination driver: its own table of the shared
 * entries, its name, id and picture size. */
void dst_setup(struct dst_chan &d, const char *name, const char *driver,
	       media_chan_id id, media_pic_size size);

/* How a VPU channel tells a destination driver about itself, outside the
 * module: the module calls no destination entry when a source unbinds,
 * and none at all for the auxiliary destination.  Drivers talk to each
 * other through their own interfaces; these are the reference drivers'.
 * A destination of another driver, such as a loaded module, is told
 * through its own table: bind when it joins (as the auxiliary
 * destination), unbind when its source leaves. */
int32_t dst_source_joined(const media_dst_ops *dst, const media_src_ops *src);
void dst_source_left(const media_dst_ops *dst, const media_src_ops *src);

} /* namespace ref */

#endif /* SIM_DST_DRIVER_H */
