/* The PTS time base: raw counter, rate, software PTS and its conversions. */
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "media_manage/media_manage.h"
#include "support/host_fixture.h"
#include "support/pts_model.h"

namespace
{

/* One step of a scripted sequence: move the counter, set, read, convert
 * or open the control device, with the value the module must give. */
struct pts_step {
	// COUNTER, SET and OPEN only change state and are followed by no comparison; READ, TO_HW and
	// FROM_HW each return a value that is checked. All three take part in wrap counting, so
	// swapping steps can change later results.
	enum kind { COUNTER, SET, READ, TO_HW, FROM_HW, OPEN } op;
	// The counter value for COUNTER, the software PTS for SET and TO_HW, the raw counter value for
	// FROM_HW; READ and OPEN ignore it.
	uint64_t arg;
	// Compared for READ, TO_HW and FROM_HW only; the other builders store a 0 that is never looked
	// at.
	uint64_t expect;
};

pts_step counter(uint32_t v)
{
	return { pts_step::COUNTER, v, 0 };
}
pts_step set(uint64_t v)
{
	return { pts_step::SET, v, 0 };
}
pts_step read(uint64_t expect)
{
	return { pts_step::READ, 0, expect };
}
// Input first, expected result second, as in from_hw(). The 32-bit result is widened to fit the
// shared field.
pts_step to_hw(uint64_t soft, uint32_t expect)
{
	return { pts_step::TO_HW, soft, expect };
}
pts_step from_hw(uint32_t hw, uint64_t expect)
{
	return { pts_step::FROM_HW, hw, expect };
}
pts_step open_device()
{
	return { pts_step::OPEN, 0, 0 };
}

// Steps run in order against one loaded module, so an expected value depends on all the steps
// before it.
struct pts_script {
	const char *name;
	std::vector<pts_step> steps;
};

// Every script begins with counter(), which puts the device and the runner's own copy of the
// counter at the same value. A read after a set gives the set value plus the ticks since: set
// 0x2FFFFFF00 at counter 0xFFFFFFF0, move to 0x10, and 0x20 ticks give 0x2FFFFFF20. From_hw goes
// back from now by counter minus hw in 32 bits: at counter 0x80, hw 0x81 is 0xFFFFFFFF ticks ago,
// so 0x500000100 becomes 0x400000101.
const pts_script pts_scripts[] = {
	{ "ClearedStateCountsWrapOfCounter",
	  {
		  counter(0x12345678),
		  read(0x0000000012345678),
		  counter(0x00000010),
		  read(0x0000000100000010),
	  } },
	{ "SetCountsTicksAcrossCounterWrapThenLowWordWrap",
	  {
		  counter(0xFFFFFFF0),
		  set(0x00000002FFFFFF00),
		  counter(0x00000010),
		  read(0x00000002FFFFFF20),
		  counter(0x000000F0),
		  read(0x0000000300000000),
	  } },
	{ "ReadAtCounterOfSetGivesSetValue",
	  {
		  counter(0xDEADBEEF),
		  set(0x123456789ABCDEF0),
		  read(0x123456789ABCDEF0),
		  read(0x123456789ABCDEF0),
		  /* Backwards to a smaller low word: no wrap counted. */
		  set(0x0000000000000000),
		  read(0x0000000000000000),
		  /* The high word wraps with the 64-bit value. */
		  set(0xFFFFFFFFFFFFFFFF),
		  read(0xFFFFFFFFFFFFFFFF),
		  counter(0xDEADBEF0),
		  read(0x0000000000000000),
	  } },
	{ "HwFromSoftAroundNow",
	  {
		  counter(0x80),
		  set(0x0000000500000100),
		  to_hw(0x00000004FFFFFF00, 0xFFFFFE80),
		  to_hw(0x0000000500000300, 0x00000280),
		  to_hw(0x0000000500000100, 0x00000080),
		  /* High words do not enter: period 2^32. */
		  to_hw(0x0000000600000100, 0x00000080),
		  read(0x0000000500000100),
	  } },
	{ "SoftFromHwAtOrBeforeNow",
	  {
		  counter(0x80),
		  set(0x0000000500000100),
		  from_hw(0x00000080, 0x0000000500000100),
		  from_hw(0x0000007F, 0x00000005000000FF),
		  from_hw(0xFFFFFF80, 0x0000000500000000),
		  from_hw(0x00000081, 0x0000000400000101),
		  read(0x0000000500000100),
	  } },
	{ "SoftFromHwAheadOfCounterWrapsBelowZero",
	  {
		  counter(0x10),
		  from_hw(0x20, 0xFFFFFFFF00000020),
	  } },
	{ "SetBelowLastReadKeepsItsHighWord",
	  {
		  counter(0xF0000000),
		  read(0x00000000F0000000),
		  counter(0x80000000),
		  read(0x0000000180000000),
		  set(0x0000000100000010),
		  read(0x0000000100000010),
		  counter(0x80000005),
		  read(0x0000000100000015),
	  } },
	{ "ConversionsAreFullReads",
	  {
		  counter(0xFFFFFF00),
		  read(0x00000000FFFFFF00),
		  counter(0x10),
		  /* The conversion's read counts the wrap... */
		  to_hw(0x0000000100000010, 0x10),
		  /* ...and the next read does not count it again. */
		  read(0x0000000100000010),
		  counter(0xFFFFFFF0),
		  read(0x00000001FFFFFFF0),
		  counter(0x8),
		  from_hw(0x8, 0x0000000200000008),
		  read(0x0000000200000008),
	  } },
	{ "OpenClearsStateEvenBackwards",
	  {
		  counter(0x40),
		  set(0x0000000700000000),
		  counter(0x50),
		  read(0x0000000700000010),
		  counter(0x20),
		  open_device(),
		  read(0x0000000000000020),
		  /* The set is forgotten too: no offset any more. */
		  counter(0x30),
		  read(0x0000000000000030),
	  } },
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// pts_script; without it a failure would dump the raw bytes of the struct.
void PrintTo(const pts_script &s, std::ostream *os)
{
	*os << s.name;
}

// Fixed width makes two strings equal exactly when the values are, and failures print in hex. The
// text takes 18 characters and a terminator, which fits the buffer.
std::string hex(uint64_t v)
{
	char buf[24];
	snprintf(buf, sizeof(buf), "0x%016" PRIx64, v);
	return buf;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base next to the one from LoadedTest.
class PtsScript : public LoadedTest,
		  public ::testing::WithParamInterface<pts_script>
{
};

TEST_P(PtsScript, GivesExpectedValues)
{
	// The model has no counter of its own: it is handed c at each call, and must be told of every
	// set and open the module sees.
	model::pts ref;
	uint32_t c = 0;
	unsigned i = 0;

	for (const pts_step &s : GetParam().steps) {
		SCOPED_TRACE(testing::Message()
			     << "step " << i++ << " arg " << hex(s.arg));
		uint64_t got = 0, want_model = 0;
		switch (s.op) {
		case pts_step::COUNTER:
			c = (uint32_t)s.arg;
			host_pts_counter_set(c);
			// Inside the switch, continue goes on to the next step and skips the comparison below,
			// while break leads to it.
			continue;
		case pts_step::SET:
			EXPECT_EQ(set_pts_soft64(s.arg), 0);
			ref.set(s.arg, c);
			continue;
		case pts_step::OPEN: {
			int fd = host_open(MEDIA_DEVICE_PATH);
			// A failed open ends the script here, as there would be no descriptor to close and the
			// later values would mean nothing.
			ASSERT_GE(fd, 0);
			EXPECT_EQ(host_close(fd), 0);
			ref.clear();
			continue;
		}
		case pts_step::READ:
			got = get_pts_soft64();
			want_model = ref.read(c);
			break;
		case pts_step::TO_HW:
			got = get_pts_hw32_from_soft64(s.arg);
			want_model = ref.hw32_from_soft64(s.arg, c);
			break;
		case pts_step::FROM_HW:
			got = get_pts_soft64_from_hw32((uint32_t)s.arg);
			want_model = ref.soft64_from_hw32((uint32_t)s.arg, c);
			break;
		}
		EXPECT_EQ(hex(got), hex(s.expect));
		/* The model the random sequence relies on agrees too. */
		EXPECT_EQ(hex(want_model), hex(s.expect));
	}
}

INSTANTIATE_TEST_SUITE_P(Sequences, PtsScript, ::testing::ValuesIn(pts_scripts),
			 [](const ::testing::TestParamInfo<pts_script> &p) {
				 // GoogleTest accepts only letters, digits and underscores in these names and
				 // needs them unique, so script names must keep to that.
				 return std::string(p.param.name);
			 });

class Pts : public LoadedTest
{
};

TEST_F(Pts, RawCounterIsOneLoadOfTheRegister)
{
	for (uint32_t v : { 0u, 1u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu }) {
		SCOPED_TRACE(hex(v));
		host_pts_counter_set(v);
		EXPECT_EQ(get_pts(), v);
	}
	/* The raw counter is not the software PTS: a set does not move it. */
	ASSERT_EQ(set_pts_soft64(0x0000000900000000), 0);
	// The counter still holds the last value of the loop above.
	EXPECT_EQ(get_pts(), 0xFFFFFFFFu);
}

TEST_F(Pts, RunningCounterMovesForwardAtItsRate)
{
	host_pts_counter_set(0xFFFFFF00u);
	// This read is needed before the wrap: wraps are noticed by comparing with the previous read,
	// and this one leaves a low word of 0xFFFFFF00 behind.
	uint64_t first = get_pts_soft64();
	host_pts_counter_run(1);
	/* 90000 Hz: 0x100 ticks pass in under 3 ms of the machine's clock. */
	host_time_advance(3000000);
	// 3000000 ns at 90000 Hz is 270 ticks, 14 more than the 256 left before the wrap, so the
	// 32-bit sum comes to 0xE.
	EXPECT_EQ(get_pts(), 0xFFFFFF00u + 270u);
	// Stopped so that the software read and the raw read below see the same counter value.
	host_pts_counter_run(0);
	uint64_t later = get_pts_soft64();
	EXPECT_GE(later, 0x0000000100000000u) << "the wrap is counted";
	// The subtraction is done in 32 bits before widening, so it gives 270 across the wrap.
	EXPECT_EQ(later - first,
		  (uint64_t)(host_pts_counter_get() - 0xFFFFFF00u));
}

TEST_F(Pts, RateDefaultsToNinetyKilohertz)
{
	EXPECT_EQ(get_pts_rate(), 90000u);
}

/* Nothing loaded yet: the test chooses the clock before start. */
class PtsStart : public HostTest
{
};

TEST_F(PtsStart, RateIsTheClockRateReadOnceAtStart)
{
	// Must come before the load, which is when the rate is taken; the later change to 1000 shows
	// only after a reload.
	host_clock_set_rate("pts_clk", 27000000);
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(get_pts_rate(), 27000000u);
	host_clock_set_rate("pts_clk", 1000);
	EXPECT_EQ(get_pts_rate(), 27000000u);
	ASSERT_EQ(host_module_unload(), 0);
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(get_pts_rate(), 1000u);
}

TEST_F(PtsStart, LoadStartsFromClearedState)
{
	ASSERT_EQ(host_module_load(), 0);
	host_pts_counter_set(0x100);
	ASSERT_EQ(set_pts_soft64(0x0000004400000000), 0);
	// Proves there is state to lose before the unload. If it survived, the last read would show a
	// high word of 0x44.
	ASSERT_EQ(get_pts_soft64(), 0x0000004400000000u);
	ASSERT_EQ(host_module_unload(), 0);

	ASSERT_EQ(host_module_load(), 0);
	host_pts_counter_set(0x20);
	EXPECT_EQ(get_pts_soft64(), 0x20u);
}

TEST_F(Pts, EveryOpenClearsWhileOthersHoldTheDevice)
{
	int first = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(first, 0);
	host_pts_counter_set(0x1000);
	ASSERT_EQ(set_pts_soft64(0x0000000300000000), 0);
	ASSERT_EQ(get_pts_soft64(), 0x0000000300000000u);

	int second = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(second, 0);
	// With the set forgotten, the PTS is the bare counter again, although the first descriptor is
	// still open.
	EXPECT_EQ(get_pts_soft64(), 0x1000u);
	EXPECT_EQ(media_handle.pts_ctrl.u8SetFlag, 0);

	/* Closing changes nothing. */
	ASSERT_EQ(set_pts_soft64(0x0000000300000000), 0);
	EXPECT_EQ(host_close(second), 0);
	EXPECT_EQ(host_close(first), 0);
	EXPECT_EQ(get_pts_soft64(), 0x0000000300000000u);
}

TEST_F(Pts, SetStoresLowHighAndCounter)
{
	host_pts_counter_set(0xCAFEF00D);
	ASSERT_EQ(set_pts_soft64(0x1122334455667788), 0);
	const media_pts_ctrl &pc = media_handle.pts_ctrl;
	EXPECT_EQ(pc.u32BaseLow, 0x55667788u);
	// Starting equal to the base, so a read at the same counter value finds no smaller low word
	// and counts no wrap.
	EXPECT_EQ(pc.u32LastLow, 0x55667788u);
	EXPECT_EQ(pc.u32High, 0x11223344u);
	EXPECT_EQ(pc.u32HwAtSet, 0xCAFEF00Du);
	EXPECT_EQ(pc.u8SetFlag, 1);
}

/* A long random sequence of counter moves, sets, reads, conversions and
 * opens, compared with the reference model at every step. */
TEST_F(Pts, AgreesWithReferenceModelOverRandomSequence)
{
	// A fixed seed, and a generator whose output the C++ standard defines, make a failing step
	// repeatable on any build.
	const uint64_t seed = 0x70747331u;
	const unsigned steps = 200000;
	std::mt19937_64 rng(seed);
	model::pts ref;
	uint32_t c = 0;
	std::deque<std::string> recent;
	auto note = [&](const std::string &what) {
		recent.push_back(what);
		if (recent.size() > 12)
			recent.pop_front();
	};
	// Streamed into the assertion below, so it is built only when a comparison fails.
	auto history = [&]() {
		std::string h;
		for (const std::string &s : recent)
			h += "  " + s + "\n";
		return h;
	};

	for (unsigned i = 0; i < steps; i++) {
		// Out of 1000: 430 counter moves, 40 sets, 2 opens, 278 reads, 200 conversions and 50 raw
		// reads. Opens are rare because each one throws away the accumulated high word.
		unsigned r = (unsigned)(rng() % 1000);
		uint64_t got = 0, want = 0;
		std::string what;

		if (r < 300) {
			c += (uint32_t)(rng() % 0x1000);
			host_pts_counter_set(c);
			note("counter " + hex(c));
			continue;
		} else if (r < 380) {
			// Any 32-bit distance, so the counter often lands on a smaller value, which counts as
			// a wrap at the next read.
			c += (uint32_t)rng();
			host_pts_counter_set(c);
			note("counter " + hex(c));
			continue;
		} else if (r < 430) {
			// Within the last 0x100 values before the wrap, so that a following small move is
			// likely to cross it.
			c = 0xFFFFFFFFu - (uint32_t)(rng() % 0x100);
			host_pts_counter_set(c);
			note("counter " + hex(c));
			continue;
		} else if (r < 470) {
			uint64_t v = rng();
			if (r < 450) /* a low word just below a wrap */
				v = (v & 0xFFFFFFFF00000000u) |
				    (0xFFFFFFFFu - rng() % 0x100);
			ASSERT_EQ(set_pts_soft64(v), 0);
			ref.set(v, c);
			note("set " + hex(v));
			continue;
		} else if (r < 472) {
			int fd = host_open(MEDIA_DEVICE_PATH);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(host_close(fd), 0);
			ref.clear();
			note("open");
			continue;
		} else if (r < 750) {
			got = get_pts_soft64();
			want = ref.read(c);
			what = "read";
		} else if (r < 850) {
			uint64_t s = rng();
			if (r < 820) /* near now, either side */
				s = ref.last + (rng() % 0x20000) - 0x10000;
			// Unsigned arithmetic makes an offset below zero wrap in 64 bits, the same input for
			// module and model.
			got = get_pts_hw32_from_soft64(s);
			want = ref.hw32_from_soft64(s, c);
			what = "to_hw " + hex(s);
		} else if (r < 950) {
			uint32_t h = (uint32_t)rng();
			// At most 0xFFFF ticks back, wrapping below zero when c is small; the remaining 30 of
			// these 100 draws use any value, including ones ahead of the counter.
			if (r < 920) /* a little before the counter */
				h = c - (uint32_t)(rng() % 0x10000);
			got = get_pts_soft64_from_hw32(h);
			want = ref.soft64_from_hw32(h, c);
			what = "from_hw " + hex(h);
		} else {
			// The model is not called, since a raw read must leave the software state alone.
			got = get_pts();
			want = c;
			what = "get_pts";
		}
		// Noted before the check, so the failing step is the last line of the history.
		note(what + " -> " + hex(got));
		ASSERT_EQ(hex(got), hex(want))
			<< "seed " << hex(seed) << ", step " << i
			<< ", last steps:\n"
			<< history();
	}
}

struct export_case {
	const char *name;
	int exported;
};

void PrintTo(const export_case &c, std::ostream *os)
{
	*os << c.name;
}

// Built on TestWithParam alone, so these cases run without the fixture that loads the module.
class PtsExports : public ::testing::TestWithParam<export_case>
{
};

TEST_P(PtsExports, OnlyThePublicOperations)
{
	EXPECT_EQ(host_symbol_exported(GetParam().name), GetParam().exported);
}

// A 1 demands the export and a 0 forbids it; a symbol with no row here is not checked, so a new
// operation needs its own.
const export_case export_cases[] = {
	{ "get_pts", 1 },
	{ "get_pts_rate", 1 },
	{ "set_pts_soft64", 1 },
	{ "get_pts_soft64", 1 },
	{ "get_pts_hw32_from_soft64", 1 },
	{ "get_pts_soft64_from_hw32", 1 },
	{ "pts_hw32_to_soft64", 0 },
	{ "pts_ctrl_clear", 0 },
};

INSTANTIATE_TEST_SUITE_P(Symbols, PtsExports, ::testing::ValuesIn(export_cases),
			 [](const ::testing::TestParamInfo<export_case> &p) {
				 return std::string(p.param.name);
			 });

} /* namespace */
