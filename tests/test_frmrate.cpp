/* Frame-rate helpers: the mean frame interval and its reduced fraction. */
#include <ostream>
#include <string>
#include <vector>

#include "media_manage/media_manage.h"
#include "support/host_fixture.h"

namespace
{

// Checks the packing of a microsecond interval into a reduced rate fraction, the divisor helper
// behind it, and the running mean kept by media_frmrate_status. Table rows pin chosen values,
// while two sweeps cover every whole millisecond a 32-bit interval can hold, one by properties and
// one against a separate model. The status scripts replay calls at fixed times on one record, so
// each expected row depends on the calls before it.
struct fps_case {
	uint32_t us;
	uint32_t fps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// fps_case; without it a failing row prints as raw bytes.
void PrintTo(const fps_case &c, std::ostream *os)
{
	*os << c.us << " us";
}

class Meantime2fpsCases : public ::testing::TestWithParam<fps_case>
{
};

TEST_P(Meantime2fpsCases, GivesReducedFraction)
{
	const fps_case &c = GetParam();
	EXPECT_EQ(meantime2fps(c.us), c.fps)
		<< std::hex << "0x" << meantime2fps(c.us);
}

// The denominator sits in the high 16 bits and the numerator in the low 16. 16666 us counts as 16
// ms, and 1000/16 reduces to 125/2, giving 0x0002007D. 65537 ms is too wide for its field, so
// 1000/65537 is cut to 100/6553, or 0x19990064.
const fps_case fps_cases[] = {
	{ 0, 0x00010000 },	   { 1, 0x00010000 },
	{ 999, 0x00010000 },	   { 1000, 0x000103E8 },
	{ 16666, 0x0002007D },	   { 20000, 0x00010032 },
	{ 33333, 0x002103E8 },	   { 40000, 0x00010019 },
	{ 66666, 0x002101F4 },	   { 100000, 0x0001000A },
	{ 1000000, 0x00010001 },   { 1000999, 0x00010001 },
	{ 1001000, 0x03E903E8 },   { 2000000, 0x00020001 },
	{ 65536000, 0x2000007D },  { 65537000, 0x19990064 },
	{ 100001000, 0x00640001 }, { 4294967295u, 0xA7C5000A },
};

INSTANTIATE_TEST_SUITE_P(Intervals, Meantime2fpsCases,
			 ::testing::ValuesIn(fps_cases),
			 [](const ::testing::TestParamInfo<fps_case> &p) {
				 return std::to_string(p.param.us) + "us";
			 });

TEST(Meantime2fps, BelowOneMillisecondIsRateZero)
{
	for (uint32_t us = 0; us < 1000; us++)
		ASSERT_EQ(meantime2fps(us), 0x00010000u) << us << " us";
}

/* Every whole number of milliseconds a 32-bit interval can hold: the
 * fraction is in lowest terms and fits its fields; up to 65535 ms it is
 * exactly 1000 / ms, and the sub-millisecond part never counts. */
TEST(Meantime2fps, EveryMillisecondCount)
{
	// 4294967 ms, the largest count whose product with 1000 still fits in 32 bits.
	const uint32_t last_ms = 0xFFFFFFFFu / 1000u;
	for (uint32_t ms = 1; ms <= last_ms; ms++) {
		uint32_t fps = meantime2fps(ms * 1000u);
		uint32_t num = MEDIA_FPS_NUM(fps), den = MEDIA_FPS_DEN(fps);
		ASSERT_GE(num, 1u) << ms << " ms";
		ASSERT_LE(num, 1000u) << ms << " ms";
		ASSERT_GE(den, 1u) << ms << " ms";
		ASSERT_EQ(max_divisor(num, den), 1u) << ms << " ms";
		if (ms <= 0xFFFF) {
			// Cross-multiplying tests num/den == 1000/ms without rounding: 40 ms gives 25/1, and
			// 25 * 40 == 1000 * 1. Above 65535 ms digits may be dropped, so equality is not
			// required there.
			ASSERT_EQ((uint64_t)num * ms, 1000u * (uint64_t)den)
				<< ms << " ms";
			ASSERT_EQ(meantime2fps(ms * 1000u + 999u), fps)
				<< ms << " ms";
		}
	}
}

/* The conversion step by step: Euclid for both reductions, the narrowing
 * loop, for every whole millisecond of the 32-bit range, so that no shortcut
 * in the module changes a result, the wide intervals included. */
static uint32_t euclid(uint32_t a, uint32_t b)
{
	// A zero b returns a unchanged. If a is the smaller, the first pass merely swaps the two.
	while (b) {
		uint32_t r = a % b;
		a = b;
		b = r;
	}
	return a;
}

static uint32_t fps_model(uint32_t us)
{
	uint32_t ms = us / 1000u;
	if (!ms)
		return 0x00010000u;
	uint32_t g = euclid(1000u, ms), num = 1000u / g, den = ms / g;
	// Both parts lose a decimal digit together, which keeps the ratio close. At most two passes
	// are needed: 1000/4294967 becomes 100/429496, then 10/42949.
	while (num > 0xFFFFu || den > 0xFFFFu) {
		num /= 10u;
		den /= 10u;
	}
	// Truncation can bring back a common factor: 1000/100001 narrows to 100/10000, which must
	// still become 1/100.
	g = euclid(num, den);
	return num / g + den / g * 65536u;
}

TEST(Meantime2fps, EqualsTheStepwiseModelEverywhere)
{
	for (uint32_t ms = 0; ms <= 0xFFFFFFFFu / 1000u; ms++)
		ASSERT_EQ(meantime2fps(ms * 1000u), fps_model(ms * 1000u))
			<< ms << " ms";
	// The loop passes whole milliseconds only; this adds the very top of the range, with 295 us
	// left over.
	ASSERT_EQ(meantime2fps(0xFFFFFFFFu), fps_model(0xFFFFFFFFu));
}

struct gcd_case {
	uint32_t a, b, gcd;
};

void PrintTo(const gcd_case &c, std::ostream *os)
{
	*os << c.a << ", " << c.b;
}

class MaxDivisor : public ::testing::TestWithParam<gcd_case>
{
};

TEST_P(MaxDivisor, EitherOrder)
{
	const gcd_case &c = GetParam();
	EXPECT_EQ(max_divisor(c.a, c.b), c.gcd);
	EXPECT_EQ(max_divisor(c.b, c.a), c.gcd);
}

const gcd_case gcd_cases[] = {
	{ 0, 0, 0 },
	{ 7, 0, 7 },
	{ 0xFFFFFFFFu, 0, 0xFFFFFFFFu },
	{ 12, 18, 6 },
	{ 1000, 16, 8 },
	{ 1000, 33, 1 },
	{ 7, 13, 1 },
	{ 1, 1, 1 },
	{ 6553, 100, 1 },
	{ 0x80000000u, 0x40000000u, 0x40000000u },
	{ 0xFFFFFFFFu, 0xFFFFFFFEu, 1 },
	{ 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu },
	{ 0xFFFFFFFFu, 0x0000FFFFu, 0x0000FFFFu },
};

INSTANTIATE_TEST_SUITE_P(Pairs, MaxDivisor, ::testing::ValuesIn(gcd_cases),
			 [](const ::testing::TestParamInfo<gcd_case> &p) {
				 // GoogleTest accepts only letters, digits and underscores in these names, and
				 // they must be unique within the suite, so no two rows may hold the same pair in
				 // the same order.
				 return std::to_string(p.param.a) + "_and_" +
					std::to_string(p.param.b);
			 });

/* One call of media_frmrate_status at a fixed time of day, and what the
 * record must hold after it. */
struct frm_call {
	long sec, usec;
	uint32_t meantime, count;
};

struct frm_script {
	const char *name;
	media_frmrate start;
	std::vector<frm_call> calls;
};

void PrintTo(const frm_script &s, std::ostream *os)
{
	*os << s.name;
}

const media_frmrate zeroed = {};

/* Eleven steady 40 ms intervals hold the count at 10; a 140 ms interval
 * then weighs one tenth: (140000 + 9 * 40000) / 10. */
std::vector<frm_call> saturating_calls()
{
	std::vector<frm_call> calls;
	// Twelve calls give eleven intervals, since the first has no predecessor and expects a mean of
	// 0.
	for (uint32_t i = 0; i < 12; i++)
		calls.push_back({ 10, (long)i * 40000, i ? 40000u : 0u,
				  i + 1 < 10 ? i + 1 : 10 });
	calls.push_back({ 10, 580000, 50000, 10 });
	return calls;
}

// With a starting count n above zero, the expected mean is (delta + (n - 1) * old mean) / n in
// 32-bit arithmetic, and n then rises to at most 10. In the first script the third call has n = 2:
// (20000 + 40000) / 2 = 30000. A count of zero discards the old mean.
const frm_script frm_scripts[] = {
	{ "PlainMeanUpToTheTenthCall",
	  zeroed,
	  {
		  { 100, 0, 0, 1 },
		  { 100, 40000, 40000, 2 },
		  { 100, 60000, 30000, 3 },
		  { 100, 100000, 33333, 4 },
	  } },
	{ "NegativeMicrosecondsBorrowFromSeconds",
	  zeroed,
	  {
		  { 5, 990000, 0, 1 },
		  { 6, 30000, 40000, 2 },
	  } },
	{ "RunningAverageOnceCountIsTen",
	  { { 200, 0 }, { 200, 0 }, 40000, 10 },
	  {
		  { 200, 50000, 41000, 10 },
	  } },
	{ "CountSaturatesAtTen", zeroed, saturating_calls() },
	{ "FirstCallOnlyRecordsTheTime",
	  { { 7, 7 }, { 7, 7 }, 1234, 0 },
	  {
		  { 50, 500000, 0, 1 },
	  } },
	{ "TimeGoingBackWrapsDelta",
	  zeroed,
	  {
		  { 100, 0, 0, 1 },
		  { 99, 999000, 4294966296u, 2 },
	  } },
	{ "TimeGoingBackWrapsTheWeightedSum",
	  /* (2^32 - 1000 + 40000) mod 2^32 = 39000, halved. */
	  { { 100, 0 }, { 100, 0 }, 40000, 2 },
	  {
		  { 99, 999000, 19500, 3 },
	  } },
	{ "GapOverSeventyOneMinutesWrapsDelta",
	  zeroed,
	  {
		  { 0, 0, 0, 1 },
		  { 4295, 0, 32704, 2 },
	  } },
	{ "WeightedSumWrapsWithCountAtTen",
	  /* 10 * 477218588 = 4772185880, which is 477218584 mod 2^32. */
	  { { 1000, 0 }, { 1000, 0 }, 477218588, 10 },
	  {
		  { 1477, 218588, 47721858, 10 },
	  } },
};

// WithParamInterface is used because LoadedTest already brings in the GoogleTest base class;
// TestWithParam would add a second one.
class FrmrateStatus : public LoadedTest,
		      public ::testing::WithParamInterface<frm_script>
{
};

TEST_P(FrmrateStatus, KeepsMeanAndCount)
{
	// A copy, because the parameter is const and the record must carry its state from call to
	// call.
	media_frmrate rec = GetParam().start;
	unsigned i = 0;
	for (const frm_call &c : GetParam().calls) {
		SCOPED_TRACE(testing::Message() << "call " << i++ << " at "
						<< c.sec << "." << c.usec);
		host_time_set(c.sec, c.usec);
		EXPECT_EQ(media_frmrate_status(&rec), 0);
		EXPECT_EQ(rec.meantime, c.meantime);
		EXPECT_EQ(rec.count, c.count);
		EXPECT_EQ(rec.now_time.tv_sec, c.sec);
		EXPECT_EQ(rec.now_time.tv_usec, c.usec);
		// The call must leave its own time here, as the next interval is measured from it.
		EXPECT_EQ(rec.last_time.tv_sec, c.sec);
		EXPECT_EQ(rec.last_time.tv_usec, c.usec);
	}
}

INSTANTIATE_TEST_SUITE_P(Sequences, FrmrateStatus,
			 ::testing::ValuesIn(frm_scripts),
			 [](const ::testing::TestParamInfo<frm_script> &p) {
				 return std::string(p.param.name);
			 });

TEST(FrmrateExports, OnlyThePublicOperations)
{
	EXPECT_EQ(host_symbol_exported("meantime2fps"), 1);
	EXPECT_EQ(host_symbol_exported("media_frmrate_status"), 1);
	// The tests above call max_divisor directly, yet it must stay out of the module's exported
	// symbols.
	EXPECT_EQ(host_symbol_exported("max_divisor"), 0);
}

} /* namespace */
