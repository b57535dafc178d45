/*
 * The reference VOU driver: one destination, id 0x500.  The module lets
 * only VPU channel 2 feed it, at equal sizes.
 */
#include "drivers/dst_driver.h"

namespace ref
{

static struct dst_chan vou;

void vou_driver_channels(std::vector<struct chan *> &out)
{
	dst_setup(vou, "vou", "vou", MEDIA_DST_VOU, { 1280, 720 });
	out.push_back(&vou.c);
}

} /* namespace ref */
