/*
 * The device front end against what the same work costs on a real
 * system: a bind, query and unbind round trip through the control device
 * against the system calls it needs (three ioctl(2) on a pipe and the four
 * copies of its records) and against the ioctls alone, a read of the
 * status file against a read of /proc/self/stat, and an open and close
 * with 10,000 descriptors open against the same with none; and the
 * module's own share of a query, getbind called directly, against the
 * drivers' entries it calls.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

#include "bench_floor.h"
#include "bench_rig.h"
#include "media_host.h"
#include "media_process.h"
#include "media_process_testing.h"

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

/* The module's own share of a query, without the system calls: getbind
 * from either end of VPU 0 and encoder 0 (bound by the rig), the slot
 * reads, the readiness test and the id lookup around the drivers' entries
 * (and their tracepoints, off). */
void getbind_direct(benchmark::State &state)
{
	media_bind_param from_src = { 0x100, 0 }, from_dst = { 0, 0x100 };
	int32_t ret = 0;

	for (auto _ : state) {
		from_src.dst = 0;
		from_dst.src = 0;
		ret |= media_getbind(&from_src);
		ret |= media_getbind(&from_dst);
		benchmark::DoNotOptimize(from_src);
		benchmark::DoNotOptimize(from_dst);
	}
	if (ret || from_src.dst != 0x100 || from_dst.src != 0x100)
		state.SkipWithError("the queries failed");
}
BENCHMARK(getbind_direct)->UseRealTime();

/* The drivers' getbind entries alone, called through the same tables. */
void floor_getbind_entries(benchmark::State &state)
{
	const media_src_ops *src = media_fake_src(0x100);
	const media_dst_ops *dst = media_fake_dst(0x100);
	const media_src_ops *got_src = nullptr;
	const media_dst_ops *got_dst = nullptr;
	int32_t ret = 0;

	benchmark::DoNotOptimize(src);
	benchmark::DoNotOptimize(dst);
	for (auto _ : state) {
		ret |= src->getbind(src, &got_dst);
		ret |= dst->getbind(&got_src, dst);
		benchmark::DoNotOptimize(got_src);
		benchmark::DoNotOptimize(got_dst);
	}
	if (ret || got_dst != dst || got_src != src)
		state.SkipWithError("the entries failed");
}
BENCHMARK(floor_getbind_entries)->UseRealTime();

void floor_pipe_ioctls(benchmark::State &state)
{
	int ends[2];
	int ret = 0;

	if (pipe(ends) != 0) {
		state.SkipWithError("no pipe");
		return;
	}
	for (auto _ : state)
		ret |= floor_of::three_ioctls(ends[0]);
	close(ends[0]);
	close(ends[1]);
	if (ret)
		state.SkipWithError("ioctl on the pipe failed");
}
BENCHMARK(floor_pipe_ioctls)->UseRealTime();

void floor_round_trip_calls(benchmark::State &state)
{
	int ends[2];
	int ret = 0;
	const pid_t self = getpid();
	media_bind_param user = { rig::round_trip_src, rig::round_trip_dst };

	if (pipe(ends) != 0) {
		state.SkipWithError("no pipe");
		return;
	}
	for (auto _ : state) {
		ret |= floor_of::round_trip_calls(ends[0], self, &user);
		benchmark::DoNotOptimize(user);
	}
	close(ends[0]);
	close(ends[1]);
	if (ret)
		state.SkipWithError("an ioctl or a copy of the floor failed");
}
BENCHMARK(floor_round_trip_calls)->UseRealTime();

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

void floor_proc_stat(benchmark::State &state)
{
	char buf[4096];
	long total = 0;

	for (auto _ : state) {
		total = floor_of::read_proc_stat(buf, sizeof(buf));
		benchmark::DoNotOptimize(buf);
	}
	if (total <= 0)
		state.SkipWithError("/proc/self/stat read nothing");
}
BENCHMARK(floor_proc_stat)->UseRealTime();

/* An open and a close of the status file with `held` other descriptors
 * of it open. */
void open_close(benchmark::State &state, int held)
{
	std::vector<int> open_ones;
	long ret = 0;

	for (int i = 0; i < held; i++) {
		int fd = host_open(MEDIA_PROC_PATH);
		if (fd < 0) {
			state.SkipWithError("cannot hold the descriptors open "
					    "(the open-file limit?)");
			break;
		}
		open_ones.push_back(fd);
	}
	if ((int)open_ones.size() == held) {
		for (auto _ : state) {
			int fd = host_open(MEDIA_PROC_PATH);
			ret |= fd < 0 ? fd : host_close(fd);
		}
	}
	for (int fd : open_ones)
		host_close(fd);
	if (ret)
		state.SkipWithError("an open or close failed");
}

void open_close_many_open(benchmark::State &state)
{
	open_close(state, rig::many_descriptors);
}
BENCHMARK(open_close_many_open)->UseRealTime();

void open_close_none_open(benchmark::State &state)
{
	open_close(state, 0);
}
BENCHMARK(open_close_none_open)->UseRealTime();

} /* namespace */
