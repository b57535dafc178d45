#include "bench_rig.h"

#include <string>

#include <cstdio>

#include "bench_floor.h"
#include "media_host.h"
#include "media_manage/media_manage.h"
#include "media_process_testing.h"
#include "media_revision.h"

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

/* The status file's floor formats the very text that the file shows. */
bool dump_matches_floor()
{
	char buf[4096], text[4096];
	std::string read;
	int proc = host_open(MEDIA_PROC_PATH);
	long n;

	if (!check(proc, "opening " MEDIA_PROC_PATH))
		return false;
	while ((n = host_read(proc, buf, sizeof(buf))) > 0)
		read.append(buf, (size_t)n);
	host_close(proc);
	if (read == std::string(text, floor_of::format_dump(text, sizeof(text),
							    dump_state())))
		return true;
	fprintf(stderr,
		"media_bench: the status file shows\n%s"
		"and not the text its floor formats\n",
		read.c_str());
	return false;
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
	return dump_matches_floor();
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

dump_values dump_state()
{
	return { MEDIA_DRIVER_REVISION, _GetDateFromCompiler(), get_pts_rate(),
		 width, height };
}

} /* namespace rig */
