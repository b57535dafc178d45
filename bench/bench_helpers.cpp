/*
 * The helpers against their floors: meantime2fps over a spread of frame
 * intervals against a table-driven conversion with the same results, and
 * media_malloc carving a pool against the same carving and checks.
 */
#include <benchmark/benchmark.h>

#include <array>

#include "bench_floor.h"

namespace
{

/* Common frame intervals, the edges of the conversion and a few that need
 * its division by ten: 64 inputs, visited in turn. */
std::array<uint32_t, 64> intervals()
{
	static const uint32_t fixed[] = {
		0,	  999,	     1000,	  16666,   16683,   20000,
		33333,	  33366,     40000,	  41708,   41666,   66666,
		100000,	  1000000,   1000999,	  1001000, 2000000, 65536000,
		65537000, 100001000, 4294967295u, 8333,	   11111,   12500,
	};
	std::array<uint32_t, 64> in{};
	uint32_t x = 0x9e3779b9u;
	size_t n = 0;

	for (uint32_t v : fixed)
		in[n++] = v;
	while (n < in.size()) {
		/* A fixed pseudo-random spread of 1 ms to about 4 s. */
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		in[n++] = 1000u + x % 4000000u;
	}
	return in;
}

const std::array<uint32_t, 64> interval_inputs = intervals();

void frame_rate(benchmark::State &state)
{
	size_t i = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(meantime2fps(interval_inputs[i]));
		i = (i + 1) % interval_inputs.size();
	}
}
BENCHMARK(frame_rate)->UseRealTime();

void floor_frame_rate(benchmark::State &state)
{
	size_t i = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(
			floor_of::frame_rate(interval_inputs[i]));
		i = (i + 1) % interval_inputs.size();
	}
}
BENCHMARK(floor_frame_rate)->UseRealTime();

/* A driver's carving of one pool: buffers of assorted sizes and
 * alignments, one request per iteration, the pool emptied when a cycle of
 * requests is done. */
struct request {
	uint32_t size, align;
};
const request requests[] = {
	{ 0x1000, 0 },	 { 0x240, 64 },	 { 0x10, 0 },	   { 0x8000, 4096 },
	{ 0x3, 4 },	 { 0x1c0, 128 }, { 0x20000, 16 },  { 0x100, 256 },
	{ 0x7ff, 8 },	 { 0x40, 32 },	 { 0x1000, 4096 }, { 0x0, 0 },
	{ 0x12345, 64 }, { 0x20, 16 },	 { 0x400, 1024 },  { 0x88, 8 },
};
const size_t request_count = sizeof(requests) / sizeof(requests[0]);

template <int32_t (*carve)(media_mem_pool *, media_mem_block *, uint32_t,
			   uint32_t)>
void carve_pool(benchmark::State &state)
{
	media_mem_pool pool = { 0x40000000u, 0x80000000u, 0x100000u, 0 };
	media_mem_block block;
	size_t i = 0;

	for (auto _ : state) {
		const request &r = requests[i];
		benchmark::DoNotOptimize(carve(&pool, &block, r.size, r.align));
		benchmark::DoNotOptimize(block);
		if (++i == request_count) {
			i = 0;
			pool.used = 0;
		}
	}
}

void pool_carving(benchmark::State &state)
{
	carve_pool<media_malloc>(state);
}
BENCHMARK(pool_carving)->UseRealTime();

void floor_pool_carving(benchmark::State &state)
{
	carve_pool<floor_of::carve>(state);
}
BENCHMARK(floor_pool_carving)->UseRealTime();

} /* namespace */
