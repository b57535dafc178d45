/*
 * The reference auxiliary-destination driver: one destination, id 0x600.
 * Any VPU channel but 2 may feed it.  The module compares no sizes for it
 * and calls none of its entries but getbind, yet needs its table to call
 * it ready; this driver registers it at 0 by 0.  It learns of its source
 * from the VPU driver (dst_source_joined).
 */
#include "drivers/dst_driver.h"

namespace ref
{

static struct dst_chan aux;

void aux_driver_channels(std::vector<struct chan *> &out)
{
	dst_setup(aux, "aux", "aux", MEDIA_DST_AUX, { 0, 0 });
	out.push_back(&aux.c);
}

} /* namespace ref */
