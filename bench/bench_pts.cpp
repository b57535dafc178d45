/*
 * The PTS time base against its floors: the raw counter against one load
 * through a pointer, the software PTS against the lock, one load and the
 * unlock it cannot do without (alone and with 2, 4 and 8 threads), and
 * against the time stamp a driver would otherwise take, at the same
 * thread counts.
 */
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench_floor.h"
#include "linux/mutex.h"
#include "media_manage/media_manage.h"

namespace
{

const volatile uint32_t *counter_register()
{
	return (const volatile uint32_t *)media_glb.pts_reg;
}

void get_pts_raw(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(get_pts());
}
BENCHMARK(get_pts_raw)->UseRealTime();

void floor_load(benchmark::State &state)
{
	const volatile uint32_t *reg = counter_register();

	for (auto _ : state)
		benchmark::DoNotOptimize(floor_of::load(reg));
}
BENCHMARK(floor_load)->UseRealTime();

void soft64(benchmark::State &state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(get_pts_soft64());
}

void hw32_from_soft64(benchmark::State &state)
{
	const uint64_t soft = 0x0000000500000000ull;

	for (auto _ : state)
		benchmark::DoNotOptimize(get_pts_hw32_from_soft64(soft));
}

void soft64_from_hw32(benchmark::State &state)
{
	const uint32_t hw = 0x12345000u;

	for (auto _ : state)
		benchmark::DoNotOptimize(get_pts_soft64_from_hw32(hw));
}

/* The floor's lock has a cache line to itself. */
struct alignas(64) floor_lock {
	struct mutex lock;
	floor_lock() { mutex_init(&lock); }
};
floor_lock floor_mutex;

void floor_locked_load(benchmark::State &state)
{
	const volatile uint32_t *reg = counter_register();

	for (auto _ : state) {
		mutex_lock(&floor_mutex.lock);
		uint32_t c = *reg;
		mutex_unlock(&floor_mutex.lock);
		benchmark::DoNotOptimize(c);
	}
}

#define PTS_THREADS(b)          \
	BENCHMARK(b)            \
		->UseRealTime() \
		->Threads(1)    \
		->Threads(2)    \
		->Threads(4)    \
		->Threads(8)

PTS_THREADS(soft64);
PTS_THREADS(hw32_from_soft64);
PTS_THREADS(soft64_from_hw32);
PTS_THREADS(floor_locked_load);

void clock_monotonic(benchmark::State &state)
{
	struct timespec ts;

	for (auto _ : state) {
		clock_gettime(CLOCK_MONOTONIC, &ts);
		benchmark::DoNotOptimize(ts);
	}
}
/* Takes no lock: under contention it beats any locked read. */
PTS_THREADS(clock_monotonic);

} /* namespace */
