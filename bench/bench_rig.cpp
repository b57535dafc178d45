#include "bench_rig.h"

#include <string>

#include <cstdio>

#include "bench_floor.h"
#include "media_host.h"
#include "media_manage/media_manage.h"
#include "media_revision.h"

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
