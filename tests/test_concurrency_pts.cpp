/*
 * Software PTS reads from several threads while the counter moves on
 * through many wrap-arounds: every wrap is counted once, and no thread
 * ever sees the PTS go back.
 */
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"

namespace
{

/* Odd, so that a wrap lost or counted twice (a multiple of 2^32) never
 * lands on a multiple of the step. */
const uint32_t step = 0x00FFFFF1u;
const unsigned moves = 400000; /* about 1560 wrap-arounds */
/* The mover reads itself this often, so that reads come at least once
 * per 2^32 ticks whatever the readers do. */
const unsigned read_every = 64;
static_assert((uint64_t)step * read_every < 0x100000000u);

const uint32_t counter_at_set = 0xFFFFF000u;
const uint64_t set_value = 0x00000007FFFF0000u;

std::string hex(uint64_t v)
{
	char buf[24];
	snprintf(buf, sizeof(buf), "0x%016" PRIx64, v);
	return buf;
}

struct reader_result {
	unsigned reads = 0;
	uint64_t last = 0;
	std::string fault; /* first inconsistency seen, empty if none */
};

/* A value is plausible when it is the set value plus a whole number of
 * counter moves, no more than were made. */
std::string check(uint64_t prev, uint64_t v)
{
	uint64_t ticks = v - set_value;
	if (v < prev)
		return "went back from " + hex(prev) + " to " + hex(v);
	if (v < set_value || ticks % step != 0 ||
	    ticks / step > (uint64_t)moves)
		return "not a position of the counter: " + hex(v);
	return {};
}

class ConcurrentPts : public LoadedTest
{
};

TEST_F(ConcurrentPts, WrapsCountedOnceAndReadsNeverGoBack)
{
	const unsigned readers = 4;
	std::vector<reader_result> results(readers);
	bounded_threads threads("PTS readers");
	std::atomic<bool> done{ false };
	std::latch start(readers + 1);
	std::string mover_fault;

	host_pts_counter_set(counter_at_set);
	ASSERT_EQ(set_pts_soft64(set_value), 0);

	for (unsigned t = 0; t < readers; t++)
		threads.add([&, t] {
			reader_result &r = results[t];
			uint64_t prev = set_value;
			start.arrive_and_wait();
			for (;;) {
				/* One more read after the mover is done, so
				 * that it sees the final position. */
				bool last_round =
					done.load(std::memory_order_acquire);
				uint64_t v = get_pts_soft64();
				r.reads++;
				if (r.fault.empty())
					r.fault = check(prev, v);
				prev = v;
				if (last_round)
					break;
			}
			r.last = prev;
		});

	start.arrive_and_wait();
	uint32_t c = counter_at_set;
	for (unsigned i = 1; i <= moves; i++) {
		c += step;
		host_pts_counter_set(c);
		if (i % read_every == 0 && mover_fault.empty()) {
			/* Nobody else moves the counter: the value is exact. */
			uint64_t want = set_value + (uint64_t)i * step;
			uint64_t v = get_pts_soft64();
			if (v != want)
				mover_fault = "after move " +
					      std::to_string(i) + ": " +
					      hex(v) + ", want " + hex(want);
		}
	}
	done.store(true, std::memory_order_release);
	threads.join();

	const uint64_t total = set_value + (uint64_t)moves * step;
	EXPECT_EQ(mover_fault, "");
	for (unsigned t = 0; t < readers; t++) {
		SCOPED_TRACE(testing::Message() << "reader " << t);
		EXPECT_EQ(results[t].fault, "");
		EXPECT_EQ(hex(results[t].last), hex(total));
	}
	EXPECT_EQ(hex(get_pts_soft64()), hex(total));
}

} /* namespace */
