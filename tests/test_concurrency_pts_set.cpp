/*
 * Software PTS readers on several threads while one thread moves the
 * counter and, from time to time, sets the software PTS: forwards, and
 * backwards, to low words both above and below the one last handed out.
 *
 * Reads and sets are serialised by the PTS lock, so they happen in one
 * order.  What every caller may rely on follows from that:
 *  - every value read is the value of the latest set plus the ticks the
 *    counter moved since that set: never a mix of two sets, never a
 *    wrap-around counted by a set or lost by a read;
 *  - a thread never sees a set older than one it has already seen;
 *  - between two of a thread's reads that see the same set, the value
 *    never goes back.
 * Nothing more: the counter moves outside the lock, so a reader cannot
 * tell how many moves its value should hold, only that it holds no more
 * than were made before the next set; and values across a set may go
 * either way, since a set may move the software PTS backwards.
 *
 * Each set puts its own tag in bits 40 and up, so that any value tells
 * which set it came from.  The counter moves by an odd step, which no
 * multiple of 2^32 is, so a stray wrap-around never looks like a move.
 */
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"

namespace
{

const unsigned sets = 400;
const unsigned moves_per_set = 300;
const uint32_t step = 0x00012345u;
/* An epoch's moves stay well inside one counter period. */
static_assert((uint64_t)step * moves_per_set < 0x80000000u);

std::string hex(uint64_t v)
{
	char buf[24];
	snprintf(buf, sizeof(buf), "0x%016" PRIx64, v);
	return buf;
}

/* Set k's value: a tag that goes up and down from set to set, and a low
 * word that is near the top every other set, so that the low word wraps
 * halfway through that epoch, and small otherwise. */
uint64_t set_value(unsigned k)
{
	uint64_t tag = ((uint64_t)k * 40503u) & 0xFFFFu; /* odd: one-to-one */
	uint32_t low =
		(k % 2) ? 0x10u + k : 0u - step * (moves_per_set / 2) + k;
	return (tag + 1) << 40 | low;
}

unsigned tag_of(uint64_t v)
{
	return (unsigned)(v >> 40);
}

/* Which set a value came from and how many moves after it. */
struct position {
	unsigned set;
	uint64_t moves;
};

struct reader_result {
	unsigned reads = 0;
	uint64_t last = 0;
	std::string fault; /* the first broken guarantee, empty if none */
};

/* Places v, or says why it cannot be a value of this run. */
std::string place(const std::map<unsigned, unsigned> &set_of_tag, uint64_t v,
		  position *at)
{
	auto it = set_of_tag.find(tag_of(v));
	if (it == set_of_tag.end())
		return "no set has the tag of " + hex(v);
	uint64_t ticks = v - set_value(it->second);
	if (ticks % step != 0 || ticks / step > moves_per_set)
		return hex(v) + " is not set " + std::to_string(it->second) +
		       " plus a whole number of moves";
	at->set = it->second;
	at->moves = ticks / step;
	return {};
}

std::string check(const std::map<unsigned, unsigned> &set_of_tag,
		  position *prev, uint64_t v)
{
	position at;
	std::string fault = place(set_of_tag, v, &at);
	if (!fault.empty())
		return fault;
	if (at.set < prev->set)
		return hex(v) + " is from set " + std::to_string(at.set) +
		       ", seen after set " + std::to_string(prev->set);
	if (at.set == prev->set && at.moves < prev->moves)
		return hex(v) + " went back within set " +
		       std::to_string(at.set);
	*prev = at;
	return {};
}

class ConcurrentPtsSet : public LoadedTest
{
};

TEST_F(ConcurrentPtsSet, ReadsSeeOneSetAtATimeAndNeverGoBackWithinIt)
{
	const unsigned readers = 4;
	std::vector<reader_result> results(readers);
	bounded_threads threads("PTS setters and readers");
	std::atomic<bool> done{ false };
	std::latch start(readers + 1);
	std::map<unsigned, unsigned> set_of_tag;
	std::string setter_fault;

	for (unsigned k = 0; k < sets; k++)
		set_of_tag[tag_of(set_value(k))] = k;
	ASSERT_EQ(set_of_tag.size(), sets) << "tags must be distinct";

	uint32_t c = 0xFFFF0000u;
	host_pts_counter_set(c);
	ASSERT_EQ(set_pts_soft64(set_value(0)), 0);

	for (unsigned t = 0; t < readers; t++)
		threads.add([&, t] {
			reader_result &r = results[t];
			position prev = { 0, 0 };
			start.arrive_and_wait();
			for (;;) {
				/* One more read after the last move. */
				bool last_round =
					done.load(std::memory_order_acquire);
				uint64_t v = get_pts_soft64();
				r.reads++;
				r.last = v;
				if (r.fault.empty())
					r.fault = check(set_of_tag, &prev, v);
				if (last_round)
					break;
			}
		});

	start.arrive_and_wait();
	for (unsigned k = 0; k < sets; k++) {
		if (k > 0)
			set_pts_soft64(set_value(k));
		for (unsigned i = 1; i <= moves_per_set; i++) {
			c += step;
			host_pts_counter_set(c);
			/* The setter's own reads are exact. */
			if (i % 50 == 0 && setter_fault.empty()) {
				uint64_t want =
					set_value(k) + (uint64_t)i * step;
				uint64_t v = get_pts_soft64();
				if (v != want)
					setter_fault =
						"set " + std::to_string(k) +
						" move " + std::to_string(i) +
						": " + hex(v) + ", want " +
						hex(want);
			}
		}
	}
	done.store(true, std::memory_order_release);
	threads.join();

	EXPECT_EQ(setter_fault, "");
	const uint64_t final_value =
		set_value(sets - 1) + (uint64_t)moves_per_set * step;
	for (unsigned t = 0; t < readers; t++) {
		SCOPED_TRACE(testing::Message() << "reader " << t);
		EXPECT_EQ(results[t].fault, "")
			<< "in " << results[t].reads << " reads";
		EXPECT_EQ(hex(results[t].last), hex(final_value));
	}
	EXPECT_EQ(hex(get_pts_soft64()), hex(final_value));
}

} /* namespace */
