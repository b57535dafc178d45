/*
 * The device front end against its floors: a bind, query and unbind
 * round trip through the control device against the same three calls made
 * directly, and a read of the status file against formatting its text.
 */
#include <benchmark/benchmark.h>

#include "bench_floor.h"
#include "bench_rig.h"
#include "media_host.h"
#include "media_manage/media_manage.h"

namespace
{

void control_round_trip(benchmark::State &state)
{
	const int fd = rig::device_fd();
	media_bind_param bind = { rig::round_trip_src, rig::round_trip_dst };
	media_bind_param query = { rig::round_trip_src, 0 };
	long ret = 0;

	for (auto _ : state) {
		ret |= host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind);
		query.dst = 0;
		ret |= host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&query);
		ret |= host_ioctl(fd, MEDIA_IOC_UNBIND, (unsigned long)&bind);
		benchmark::DoNotOptimize(query);
	}
	if (ret || query.dst != rig::round_trip_dst)
		state.SkipWithError("the round trip failed");
}
BENCHMARK(control_round_trip)->UseRealTime();

void floor_direct_round_trip(benchmark::State &state)
{
	media_bind_param bind = { rig::round_trip_src, rig::round_trip_dst };
	media_bind_param query = { rig::round_trip_src, 0 };
	int32_t ret = 0;

	for (auto _ : state) {
		ret |= media_bind(bind.src, bind.dst);
		query.dst = 0;
		ret |= media_getbind(&query);
		ret |= media_unbind(bind.src);
		benchmark::DoNotOptimize(query);
	}
	if (ret || query.dst != rig::round_trip_dst)
		state.SkipWithError("the round trip failed");
}
BENCHMARK(floor_direct_round_trip)->UseRealTime();

void status_dump(benchmark::State &state)
{
	char buf[4096];
	long total = 0;

	for (auto _ : state) {
		int fd = host_open(MEDIA_PROC_PATH);
		long n;

		total = 0;
		while ((n = host_read(fd, buf, sizeof(buf))) > 0)
			total += n;
		host_close(fd);
		benchmark::DoNotOptimize(buf);
	}
	if (total <= 0)
		state.SkipWithError("the status file read nothing");
}
BENCHMARK(status_dump)->UseRealTime();

void floor_format_dump(benchmark::State &state)
{
	const rig::dump_values v = rig::dump_state();
	char buf[4096];

	for (auto _ : state) {
		benchmark::DoNotOptimize(
			floor_of::format_dump(buf, sizeof(buf), v));
		benchmark::DoNotOptimize(buf);
	}
}
BENCHMARK(floor_format_dump)->UseRealTime();

} /* namespace */
