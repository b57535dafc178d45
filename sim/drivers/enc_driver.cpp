/*
 * The reference encoder driver: eight destination channels, ids 0x100 to
 * 0x107 (the same numbers as the VPU channels, in the destination name
 * space).  Any VPU channel but 2 may feed any of them, at equal sizes.
 */
#include "drivers/dst_driver.h"

namespace ref
{

static struct dst_chan enc[MEDIA_ENC_CHAN_NUM];

void enc_driver_channels(std::vector<struct chan *> &out)
{
	static const char *const names[MEDIA_ENC_CHAN_NUM] = {
		"enc0", "enc1", "enc2", "enc3", "enc4", "enc5", "enc6", "enc7"
	};
	static const media_pic_size sizes[MEDIA_ENC_CHAN_NUM] = {
		{ 1920, 1080 }, { 1280, 720 }, { 1280, 720 }, { 640, 480 },
		{ 1920, 1080 }, { 1280, 720 }, { 720, 576 },  { 352, 288 }
	};

	for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++) {
		dst_setup(enc[n], names[n], "enc", MEDIA_CHAN_BASE + n,
			  sizes[n]);
		out.push_back(&enc[n].c);
	}
}

} /* namespace ref */
