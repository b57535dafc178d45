#include "bench_rig.h"

#include <sys/resource.h>

#include <cstdio>
#include <initializer_list>

#include "bench_floor.h"
#include "media_host.h"
#include "media_manage/media_manage.h"
#include "media_process_testing.h"

namespace rig
{

namespace
{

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
	/* Opening cleared the registry: register after it.  The drivers are
	 * the recording fake: VPU 0 feeds encoder 0 and VPU 2 the VOU for the
	 * whole run; VPU 1 and encoder 1 are the round-trip pair; VPU 3 is
	 * never created. */
	media_fake_reset();
	for (media_chan_id id : { 0x100u, 0x101u, 0x102u })
		if (!check(media_fake_register_src(id, width, height),
			   "registering a VPU channel"))
			return false;
	for (media_chan_id id : { 0x100u, 0x101u, MEDIA_DST_VOU })
		if (!check(media_fake_register_dst(id, width, height),
			   "registering a destination"))
			return false;
	media_fake_src_set_peer(0x100, media_fake_dst(0x100));
	media_fake_dst_set_peer(0x100, media_fake_src(0x100));
	media_fake_src_set_peer(0x102, media_fake_dst(MEDIA_DST_VOU));
	media_fake_dst_set_peer(MEDIA_DST_VOU, media_fake_src(0x102));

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
