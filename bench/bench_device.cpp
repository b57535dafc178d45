/*
 * The device front end against what the same work costs on a real
 * system: a bind, query and unbind round trip through the control device
 * against the system calls it needs (three ioctl(2) on a pipe and the four
 * copies of its records) and against the ioctls alone, a read of the
 * status file against a read of /proc/self/stat, and an open and close
 * with 10,000 descriptors open against the same with none.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

#include "bench_floor.h"
#include "bench_rig.h"
#include "media_host.h"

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
