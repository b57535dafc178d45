#include "bench_rig.h"

#include <sys/resource.h>

#include <cstdio>

#include "bench_floor.h"
#include "media_host.h"
#include "media_manage/media_manage.h"

namespace rig
{

namespace
{

/* One channel of a bench driver: the table first, so that the table's
 * address is the channel's. */
struct src_chan {
	media_src_ops ops;
	const media_dst_ops *peer;
};

struct dst_chan {
	media_dst_ops ops;
	const media_src_ops *peer;
};

int32_t src_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	((src_chan *)src)->peer = dst;
	return 0;
}

int32_t src_unbind(const media_src_ops *src)
{
	((src_chan *)src)->peer = nullptr;
	return 0;
}

int32_t src_getbind(const media_src_ops *src, const media_dst_ops **dst)
{
	*dst = ((const src_chan *)src)->peer;
	return 0;
}

int32_t dst_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	((dst_chan *)dst)->peer = src;
	return 0;
}

int32_t dst_unbind(const media_dst_ops *dst)
{
	((dst_chan *)dst)->peer = nullptr;
	return 0;
}

int32_t dst_getbind(const media_src_ops **src, const media_dst_ops *dst)
{
	*src = ((const dst_chan *)dst)->peer;
	return 0;
}

#define SRC_CHAN                                                         \
	{                                                                \
		{ src_bind, src_unbind, src_getbind, src_bind }, nullptr \
	}
#define DST_CHAN                                                        \
	{                                                               \
		{ nullptr, dst_bind, dst_unbind, dst_getbind }, nullptr \
	}

/* VPU 0 feeds encoder 0 and VPU 2 the VOU for the whole run; VPU 1 and
 * encoder 1 are the round-trip pair; VPU 3 is never created. */
src_chan vpu[3] = { SRC_CHAN, SRC_CHAN, SRC_CHAN };
dst_chan enc[2] = { DST_CHAN, DST_CHAN };
dst_chan vou = DST_CHAN;

const uint32_t width = 1920, height = 1080;
int fd = -1;

bool check(int32_t ret, const char *what)
{
	if (ret >= 0)
		return true;
	fprintf(stderr, "media_bench: %s failed: %d\n", what, (int)ret);
	return false;
}

/* Room for many_descriptors beside the rig's own. */
bool raise_open_file_limit()
{
	struct rlimit rl;
	const rlim_t want = many_descriptors + 64;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
		return false;
	if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
		if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) {
			fprintf(stderr,
				"media_bench: the open-file limit is %lu, %lu "
				"are needed\n",
				(unsigned long)rl.rlim_max,
				(unsigned long)want);
			return false;
		}
		rl.rlim_cur = want;
		if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
			return false;
	}
	return true;
}

} /* namespace */

bool start()
{
	host_reset();
	if (!check(host_module_load(), "loading the module"))
		return false;
	fd = host_open(MEDIA_DEVICE_PATH);
	if (!check(fd, "opening " MEDIA_DEVICE_PATH))
		return false;
	/* Opening cleared the registry: register after it. */
	for (int n = 0; n < 3; n++)
		if (!check(media_src_register(MEDIA_CHAN_BASE + n, &vpu[n].ops,
					      width, height),
			   "registering a VPU channel"))
			return false;
	if (!check(media_dst_register(MEDIA_CHAN_BASE + 0, &enc[0].ops, width,
				      height),
		   "registering encoder 0") ||
	    !check(media_dst_register(MEDIA_CHAN_BASE + 1, &enc[1].ops, width,
				      height),
		   "registering encoder 1") ||
	    !check(media_dst_register(MEDIA_DST_VOU, &vou.ops, width, height),
		   "registering the VOU"))
		return false;
	vpu[0].peer = &enc[0].ops;
	enc[0].peer = &vpu[0].ops;
	vpu[2].peer = &vou.ops;
	vou.peer = &vpu[2].ops;

	/* A stopped counter: every read sees the same cached register. */
	host_pts_counter_set(0x12345678u);
	set_pts_soft64(0x0000000500000100ull);
	return raise_open_file_limit() && floor_of::checked_frame_rate();
}

void stop()
{
	if (fd >= 0)
		host_close(fd);
	fd = -1;
	host_reset();
}

int device_fd()
{
	return fd;
}

} /* namespace rig */
