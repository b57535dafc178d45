/* Buffer pool carving: aligned blocks out of a caller's pool. */
#include <ostream>

#include "support/host_fixture.h"

/* In the records' own namespace, where the test macros look for them. */
static bool operator==(const media_mem_pool &a, const media_mem_pool &b)
{
	// All four fields are compared, so a call that moved the pool's base or changed its size would
	// fail too, not just one with a wrong used.
	return a.base == b.base && a.alt_base == b.alt_base &&
	       a.size == b.size && a.used == b.used;
}

static bool operator==(const media_mem_block &a, const media_mem_block &b)
{
	return a.addr == b.addr && a.alt_addr == b.alt_addr && a.size == b.size;
}

static std::ostream &operator<<(std::ostream &os, const media_mem_pool &p)
{
	// std::hex stays set on a stream, so std::dec at the end keeps later numbers in the same
	// message decimal.
	return os << std::hex << "{base 0x" << p.base << ", alt 0x"
		  << p.alt_base << ", size 0x" << p.size << ", used 0x"
		  << p.used << "}" << std::dec;
}

static std::ostream &operator<<(std::ostream &os, const media_mem_block &b)
{
	return os << std::hex << "{addr 0x" << b.addr << ", alt 0x"
		  << b.alt_addr << ", size 0x" << b.size << "}" << std::dec;
}

namespace
{

// Each field starts with its own pattern, so a refused call that wrote any other value to a field
// shows up.
const media_mem_block untouched = { 0xA5A5A5A5u, 0x5A5A5A5Au, 0xC3C3C3C3u };

// The rows run in order on one pool, so each depends on the used that the row before it left.
struct seq_request {
	uint32_t size, align;
	int32_t result;
	media_mem_block block; /* after the call */
	uint32_t used;	       /* after the call */
};

TEST(MediaMalloc, CarvesConsecutiveAlignedBlocks)
{
	media_mem_pool pool = { 0x1000, 0x8000, 0x100, 0 };
	// The second row starts from 0x1010, which alignment 0x40 moves up to 0x1040. The gap of 0x30
	// is charged to the pool: used becomes 0x40 + 0x20 = 0x60. An empty block still fits in the
	// full pool, at its end address 0x1100.
	const seq_request seq[] = {
		{ 0x10, 0, 0, { 0x1000, 0x8000, 0x10 }, 0x10 },
		{ 0x20, 0x40, 0, { 0x1040, 0x8040, 0x20 }, 0x60 },
		/* Ends exactly at the pool's end. */
		{ 0xA0, 0, 0, { 0x1060, 0x8060, 0xA0 }, 0x100 },
		{ 0, 0, 0, { 0x1100, 0x8100, 0 }, 0x100 },
		/* No room: the block keeps what the last call left. */
		{ 1, 0, MEDIA_ERR_NO_MEM, { 0x1100, 0x8100, 0 }, 0x100 },
	};
	// Declared outside the loop, so that the refused last row can be checked against the block of
	// the row before it.
	media_mem_block block = untouched;
	unsigned i = 0;
	for (const seq_request &r : seq) {
		SCOPED_TRACE(testing::Message() << "request " << i++);
		EXPECT_EQ(media_malloc(&pool, &block, r.size, r.align),
			  r.result);
		EXPECT_EQ(block, r.block);
		const media_mem_pool want = { 0x1000, 0x8000, 0x100, r.used };
		EXPECT_EQ(pool, want);
	}
}

struct fit_case {
	const char *what;
	media_mem_pool pool;
	uint32_t size, align;
	media_mem_block block;
	// Counted from the pool's base to the block's end, alignment gap included.
	uint32_t used;
};

using MediaMallocFits = ::testing::TestWithParam<fit_case>;

TEST_P(MediaMallocFits, PlacesBlockAndAdvancesUsed)
{
	const fit_case &c = GetParam();
	media_mem_pool pool = c.pool;
	media_mem_block block = untouched;
	ASSERT_EQ(media_malloc(&pool, &block, c.size, c.align), 0);
	EXPECT_EQ(block, c.block);
	media_mem_pool want = c.pool;
	want.used = c.used;
	EXPECT_EQ(pool, want);
}

// In the first row 0x1000 + 5 = 0x1005 goes up to 0x1008, so used is 8 + 4 = 12. In the second,
// 0x1004 goes up to 0x1010, an offset of 0xC; alt becomes 0x8003 + 0xC = 0x800F, which is not
// itself aligned, and used is 0xC + 0x10 = 0x1C.
const fit_case fit_cases[] = {
	{ "align 0 stands for 4",
	  { 0x1000, 0x8000, 0x100, 5 },
	  4,
	  0,
	  { 0x1008, 0x8008, 4 },
	  12 },
	{ "aligned as an address, alt moved by the same offset",
	  { 0x1004, 0x8003, 0x100, 0 },
	  0x10,
	  0x10,
	  { 0x1010, 0x800F, 0x10 },
	  0x1C },
	{ "align 1 takes the next byte",
	  { 0x1001, 0x2001, 0x10, 3 },
	  5,
	  1,
	  { 0x1004, 0x2004, 5 },
	  8 },
	{ "size is not rounded",
	  { 0x2000, 0, 0x100, 0 },
	  3,
	  0x80,
	  { 0x2000, 0x0, 3 },
	  3 },
	{ "alt addresses wrap like any address",
	  { 0x1000, 0xFFFFFFF0u, 0x100, 0 },
	  0x10,
	  0x20,
	  { 0x1000, 0xFFFFFFF0u, 0x10 },
	  0x10 },
	{ "empty block in an empty pool",
	  { 0x3000, 0x4000, 0, 0 },
	  0,
	  0,
	  { 0x3000, 0x4000, 0 },
	  0 },
	{ "block ending at the last address",
	  { 0xFFFFFFF0u, 0x100, 0x0F, 0 },
	  0x0F,
	  1,
	  { 0xFFFFFFF0u, 0x100, 0x0F },
	  0x0F },
};

INSTANTIATE_TEST_SUITE_P(Requests, MediaMallocFits,
			 ::testing::ValuesIn(fit_cases), row_name<fit_case>);

struct refuse_case {
	const char *what;
	media_mem_pool pool;
	uint32_t size, align;
};

/* Refused requests change neither the pool nor the block, and a start or
 * end past 0xFFFFFFFF never passes the room test by wrapping. */
using MediaMallocRefuses = ::testing::TestWithParam<refuse_case>;

TEST_P(MediaMallocRefuses, WhatDoesNotFitAndChangesNothing)
{
	const refuse_case &c = GetParam();
	media_mem_pool pool = c.pool;
	media_mem_block block = untouched;
	EXPECT_EQ(media_malloc(&pool, &block, c.size, c.align),
		  MEDIA_ERR_NO_MEM);
	EXPECT_EQ(pool, c.pool);
	EXPECT_EQ(block, untouched);
}

// The wrapping rows are chosen so that 32-bit sums land on plausible values. For "size that wraps
// the end back inside the pool", 0x1080 + 0xFFFFFF90 comes round to 0x1010, which lies between
// 0x1000 and 0x1100, so comparing the end alone would accept it. For "alignment that wraps the
// start, end back inside", the start comes round to 0 and the end to 0x80000000, the pool's own
// base. In "room only without the alignment gap", 0x10F0 moves to 0x1100, already the pool's end.
const refuse_case refuse_cases[] = {
	{ "full pool", { 0x1000, 0x8000, 0x100, 0x100 }, 1, 0 },
	{ "one byte too many", { 0x1000, 0x8000, 0x100, 0x10 }, 0xF1, 0 },
	{ "room only without the alignment gap",
	  { 0x1000, 0x8000, 0x100, 0xF0 },
	  0x10,
	  0x20 },
	{ "size that wraps the end",
	  { 0x1000, 0x8000, 0x100, 0 },
	  0xFFFFFFFFu,
	  0 },
	{ "size that wraps the end of a huge pool",
	  { 0x1000, 0, 0xFFFFE000u, 0x10 },
	  0xFFFFF000u,
	  0 },
	{ "alignment that wraps the start",
	  { 0x80000000u, 0, 0x7FFFFFFFu, 1 },
	  0,
	  0x80000000u },
	{ "alignment that wraps the start, end back inside",
	  { 0x80000000u, 0, 0x7FFFFFFFu, 1 },
	  0x80000000u,
	  0x80000000u },
	{ "size that wraps the end back inside the pool",
	  { 0x1000, 0, 0x100, 0x80 },
	  0xFFFFFF90u,
	  0 },
	{ "alignment near the top that wraps the start",
	  { 0xFFFFFF00u, 0, 0xFF, 0xF0 },
	  1,
	  0x100 },
	{ "end past the last address", { 0xFFFFFFF0u, 0, 0x0F, 0x0F }, 1, 1 },
	{ "base plus used past the last address",
	  { 0xFFFFFF00u, 0, 0x300, 0x200 },
	  0,
	  1 },
	{ "all-ones alignment wraps the start",
	  { 0x1000, 0, 0x100, 0 },
	  0,
	  0xFFFFFFFFu },
};

INSTANTIATE_TEST_SUITE_P(Requests, MediaMallocRefuses,
			 ::testing::ValuesIn(refuse_cases),
			 row_name<refuse_case>);

TEST(MediaMalloc, SmallerRequestFitsAfterRefusal)
{
	media_mem_pool pool = { 0x1000, 0x8000, 0x100, 0xF0 };
	media_mem_block block = untouched;
	// 0x10 bytes are left, so 0x11 is one too many. The refusal must not use up any of them, or
	// the exact fit that follows would fail.
	ASSERT_EQ(media_malloc(&pool, &block, 0x11, 0), MEDIA_ERR_NO_MEM);
	ASSERT_EQ(media_malloc(&pool, &block, 0x10, 0), 0);
	const media_mem_block want = { 0x10F0, 0x80F0, 0x10 };
	EXPECT_EQ(block, want);
	EXPECT_EQ(pool.used, 0x100u);
}

bool power_of_two(uint32_t v)
{
	// v & (v - 1) clears the lowest set bit, leaving 0 when there was only one. Zero would pass
	// that test as well, so it is ruled out first.
	return v && !(v & (v - 1));
}

/* Any alignment, power of two or not, goes through the same mask,
 * (base + used + align - 1) AND -align, which never starts a block before
 * base + used; a power of two gives its first multiple there. */
TEST(MediaMalloc, StartNeverBelowBasePlusUsed)
{
	for (uint32_t base : { 0x1000u, 0x1003u, 0x7FFFu }) {
		// Starts at 1 because 0 stands for 4 and would not follow the mask formula below. The
		// range takes in 128 and its neighbours on both sides.
		for (uint32_t align = 1; align <= 130; align++) {
			for (uint32_t used = 0; used <= 70; used++) {
				SCOPED_TRACE(testing::Message()
					     << "base " << base << " align "
					     << align << " used " << used);
				media_mem_pool pool = { base, 0x40000000u,
							0x10000, used };
				media_mem_block block = untouched;
				uint32_t cur = base + used;
				// ASSERT rather than EXPECT, so the first mismatch ends the test instead of
				// repeating over thousands of combinations. The pool is large enough that none of
				// them is refused.
				ASSERT_EQ(media_malloc(&pool, &block, 7, align),
					  0);
				// With align 3 and cur 0x1001, 0x1003 AND 0xFFFFFFFD is 0x1001: not before cur,
				// but no multiple of 3 either.
				ASSERT_EQ(block.addr,
					  (cur + align - 1) & (0u - align));
				ASSERT_GE(block.addr, cur);
				ASSERT_EQ(block.alt_addr,
					  0x40000000u + (block.addr - base));
				ASSERT_EQ(pool.used, block.addr + 7 - base);
				// Only a power of two makes -align a mask of the high bits, so only then is the
				// start a multiple of align and the gap shorter than align.
				if (power_of_two(align)) {
					ASSERT_EQ(block.addr % align, 0u);
					ASSERT_LT(block.addr - cur, align);
				}
			}
		}
	}
}

TEST(MediaMalloc, IsExported)
{
	EXPECT_EQ(host_symbol_exported("media_malloc"), 1);
}

} /* namespace */
