/* The kernel's library services a driver uses: lists, bit operations,
 * atomic counters, queues, the helpers of kernel.h, the command numbers of
 * ioctl, error pointers, the user copies of single values and strings, and
 * tracepoints.
 * Most cases run in C built as a driver is (services/service_cases.c). */
#include <atomic>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "asm/uaccess.h"
#include "linux/atomic.h"
#include "linux/bitops.h"
#include "linux/err.h"
#include "linux/errno.h"
#include "linux/kfifo.h"
#include "linux/tracepoint.h"
#include "media_process.h"
#include "service_cases.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

/* ---- Lists ---------------------------------------------------------- */

struct list_row {
	// Shown by PrintTo when a case fails, so it should say what the row is about.
	const char *what;
	std::vector<list_step> steps;
	// Both lists front to back, then the state of list 0 alone: its first entry, or "empty", and
	// whether it holds exactly one.
	const char *lists;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type; without it a failing case would show the row as raw bytes.
void PrintTo(const list_row &r, std::ostream *os)
{
	*os << r.what;
}

using Lists = HostTableTest<list_row>;

// Plays the steps of one row on two lists and compares the text that comes out, so a wrong link
// shows up as a wrong order. The kernel's log must stay empty too, because a damaged list could
// still print in the expected order.
TEST_P(Lists, KeepTheirOrderBothWays)
{
	const list_row &r = GetParam();
	char out[256];
	run_list_steps(r.steps.data(), (unsigned)r.steps.size(), out,
		       sizeof(out));
	EXPECT_STREQ(out, r.lists);
	EXPECT_STREQ(host_log(), "") << "no corruption reported";
}

/* Entries 1 2 3 at the back of list 0, and 3 4 at the back of list 1. */
const std::vector<list_step> three = { { L_ADD_TAIL, 1, 0, 0 },
				       { L_ADD_TAIL, 2, 0, 0 },
				       { L_ADD_TAIL, 3, 0, 0 } };
// Takes the first vector by value and appends to that copy, so a shared start such as `three`
// stays as it is for the other rows.
std::vector<list_step> with(std::vector<list_step> a,
			    const std::vector<list_step> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
// Entries 1 2 on list 0 and 3 4 on list 1, the start for the rows that join or cut two filled
// lists.
const std::vector<list_step> two_and_two = { { L_ADD_TAIL, 1, 0, 0 },
					     { L_ADD_TAIL, 2, 0, 0 },
					     { L_ADD_TAIL, 3, 1, 0 },
					     { L_ADD_TAIL, 4, 1, 0 } };

// These rows copy `three` and `two_and_two` while the program starts up, in the order of this
// file, so both must stay defined above. A step holds the operation, an entry or source list, the
// list worked on, and one more entry. For example, { L_CUT, 0, 1, 4 } moves list 1 up to and
// including entry 4 onto list 0: 3 4 1 2 becomes 3 4 and 1 2. With 0 as the last value the cut is
// at the head and moves nothing.
const list_row list_rows[] = {
	{ "nothing", {}, "0:  | 1:  | empty singular=0" },
	{ "add_is_a_stack",
	  { { L_ADD, 1, 0, 0 }, { L_ADD, 2, 0, 0 }, { L_ADD, 3, 0, 0 } },
	  "0: 3 2 1 | 1:  | first=3 singular=0" },
	{ "add_tail_is_a_queue", three, "0: 1 2 3 | 1:  | first=1 singular=0" },
	{ "one_entry_is_singular",
	  { { L_ADD, 7, 0, 0 } },
	  "0: 7 | 1:  | first=7 singular=1" },
	{ "del_of_the_middle", with(three, { { L_DEL, 2, 0, 0 } }),
	  "0: 1 3 | 1:  | first=1 singular=0" },
	{ "del_of_the_first", with(three, { { L_DEL, 1, 0, 0 } }),
	  "0: 2 3 | 1:  | first=2 singular=0" },
	{ "del_init_then_add_again",
	  with(three, { { L_DEL_INIT, 1, 0, 0 }, { L_ADD_TAIL, 1, 0, 0 } }),
	  "0: 2 3 1 | 1:  | first=2 singular=0" },
	{ "move_and_move_tail",
	  with(three, { { L_MOVE, 3, 1, 0 }, { L_MOVE_TAIL, 1, 1, 0 } }),
	  "0: 2 | 1: 3 1 | first=2 singular=1" },
	{ "move_within_the_list", with(three, { { L_MOVE, 3, 0, 0 } }),
	  "0: 3 1 2 | 1:  | first=3 singular=0" },
	{ "splice_at_the_front", with(two_and_two, { { L_SPLICE, 0, 1, 0 } }),
	  "0:  | 1: 1 2 3 4 | empty singular=0" },
	{ "splice_tail_at_the_back",
	  with(two_and_two, { { L_SPLICE_TAIL, 0, 1, 0 } }),
	  "0:  | 1: 3 4 1 2 | empty singular=0" },
	{ "splice_init_empties_the_source",
	  with(two_and_two, { { L_SPLICE_INIT, 1, 0, 0 } }),
	  "0: 3 4 1 2 | 1:  | first=3 singular=0" },
	{ "splice_tail_init",
	  with(two_and_two, { { L_SPLICE_TAIL_INIT, 1, 0, 0 } }),
	  "0: 1 2 3 4 | 1:  | first=1 singular=0" },
	{ "splice_of_an_empty_list",
	  with(three, { { L_SPLICE_INIT, 1, 0, 0 } }),
	  "0: 1 2 3 | 1:  | first=1 singular=0" },
	{ "cut_after_an_entry",
	  with(two_and_two,
	       { { L_SPLICE_TAIL_INIT, 0, 1, 0 }, { L_CUT, 0, 1, 4 } }),
	  "0: 3 4 | 1: 1 2 | first=3 singular=0" },
	{ "cut_at_the_head_takes_nothing",
	  with(two_and_two,
	       { { L_SPLICE_TAIL_INIT, 0, 1, 0 }, { L_CUT, 0, 1, 0 } }),
	  "0:  | 1: 3 4 1 2 | empty singular=0" },
	{ "rotate_left", with(three, { { L_ROTATE, 0, 0, 0 } }),
	  "0: 2 3 1 | 1:  | first=2 singular=0" },
	{ "replace_init", with(three, { { L_REPLACE_INIT, 2, 0, 5 } }),
	  "0: 1 5 3 | 1:  | first=1 singular=0" },
	{ "safe_walk_deletes_as_it_goes",
	  { { L_ADD_TAIL, 1, 0, 0 },
	    { L_ADD_TAIL, 2, 0, 0 },
	    { L_ADD_TAIL, 3, 0, 0 },
	    { L_ADD_TAIL, 4, 0, 0 },
	    { L_ADD_TAIL, 5, 0, 0 },
	    { L_ADD_TAIL, 6, 0, 0 },
	    { L_DROP_EVEN, 0, 0, 0 } },
	  "0: 1 3 5 | 1:  | first=1 singular=0" },
	{ "safe_walk_deletes_them_all",
	  { { L_ADD_TAIL, 2, 0, 0 },
	    { L_ADD_TAIL, 4, 0, 0 },
	    { L_DROP_EVEN, 0, 0, 0 } },
	  "0:  | 1:  | empty singular=0" },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, Lists, ::testing::ValuesIn(list_rows),
			 row_name<list_row>);

struct hlist_row {
	const char *what;
	std::vector<int> steps; /* add (id), delete (-id), all (-999) */
	// The ids from the head to the end, or "empty".
	const char *chain;
};

void PrintTo(const hlist_row &r, std::ostream *os)
{
	*os << r.what;
}

using HashChains = HostTableTest<hlist_row>;

// Each positive step pushes at the head and each negative one removes that entry, so the chain
// reads newest first.
TEST_P(HashChains, AddAtTheHeadAndDelete)
{
	const hlist_row &r = GetParam();
	char out[128];
	run_hlist_steps(r.steps.data(), (unsigned)r.steps.size(), out,
			sizeof(out));
	EXPECT_STREQ(out, r.chain);
}

// Deleting is tried at the head, in the middle and at the end, since the neighbours to relink
// differ: 1, 2, 3 gives the chain 3 2 1, and -2 must join 3 to 1. In the row with -1 twice, the
// second delete meets an entry that is on no chain and must change nothing.
const hlist_row hlist_rows[] = {
	{ "empty", {}, "empty" },
	{ "add_head_is_a_stack", { 1, 2, 3 }, "3 2 1" },
	{ "delete_the_middle", { 1, 2, 3, -2 }, "3 1" },
	{ "delete_the_head", { 1, 2, 3, -3 }, "2 1" },
	{ "delete_the_last", { 1, 2, 3, -1 }, "3 2" },
	{ "delete_init_twice_is_harmless", { 1, 2, -1, -1 }, "2" },
	{ "safe_walk_deletes_all", { 1, 2, 3, -999 }, "empty" },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, HashChains,
			 ::testing::ValuesIn(hlist_rows), row_name<hlist_row>);

/* ---- Bit operations -------------------------------------------------- */

const int W = (int)(sizeof(long) * 8);
// The highest bit of one word. The shift is done on an unsigned value because the same shift of a
// signed 1 would overflow.
const unsigned long top = 1UL << (W - 1);

struct bit_row {
	const char *what;
	bit_op op;
	// Its meaning depends on the operation: a bit number for set, clear, change and test; the size
	// in bits for the find-first searches and the count; the offset to start at for the find-next
	// searches. The operations on a single word have 0 here.
	int nr;
	// Two words, so that a bit number of W or more has to reach the second word and a stray write
	// to the neighbour is seen.
	unsigned long before[2];
	// 0 for the operations that give nothing back.
	unsigned long result;
	unsigned long after[2];
};

void PrintTo(const bit_row &r, std::ostream *os)
{
	*os << r.what;
}

using BitOps = HostTableTest<bit_row>;

// Runs one operation on a copy of the row's map, then checks both words. Searches and tests are
// held to leaving the map as it was, through the same comparison.
TEST_P(BitOps, ChangeAndFindTheBitsOfTheMap)
{
	const bit_row &r = GetParam();
	unsigned long map[2] = { r.before[0], r.before[1] };
	EXPECT_EQ(run_bit_op(r.op, r.nr, map), r.result);
	EXPECT_EQ(map[0], r.after[0]);
	EXPECT_EQ(map[1], r.after[1]);
}

// A search that finds nothing gives the size it searched: with bit W + 3 set, a search limited to
// W bits gives W. From offset 6 in { 0x21, 4 }, bits 0 and 5 lie too low, so the answer is bit 2
// of the second word, W + 2. ffs and fls count from 1 and keep 0 for "no bit", while B__FFS and
// B__FLS count from 0: for the value 8, ffs gives 4 and B__FFS gives 3.
const bit_row bit_rows[] = {
	{ "set_bit_0", B_SET, 0, { 0, 0 }, 0, { 1, 0 } },
	{ "set_bit_of_the_second_word", B_SET, W + 1, { 0, 0 }, 0, { 0, 2 } },
	{ "set_bit_keeps_the_others", B_SET, 4, { 3, 5 }, 0, { 0x13, 5 } },
	{ "clear_bit", B_CLEAR, 3, { 0xff, 0xff }, 0, { 0xf7, 0xff } },
	{ "change_bit_sets", B_CHANGE, 1, { 1, 0 }, 0, { 3, 0 } },
	{ "change_bit_clears", B_CHANGE, W, { 0, 1 }, 0, { 0, 0 } },
	{ "test_bit_set", B_TEST, W, { 0, 1 }, 1, { 0, 1 } },
	{ "test_bit_clear", B_TEST, 0, { 0, 1 }, 0, { 0, 1 } },
	{ "test_bit_top", B_TEST, W - 1, { top, 0 }, 1, { top, 0 } },
	{ "test_and_set_of_a_set_bit",
	  B_TEST_AND_SET,
	  2,
	  { 4, 0 },
	  1,
	  { 4, 0 } },
	{ "test_and_set_of_a_clear_bit",
	  B_TEST_AND_SET,
	  2,
	  { 0, 0 },
	  0,
	  { 4, 0 } },
	{ "test_and_clear_of_a_set_bit",
	  B_TEST_AND_CLEAR,
	  2,
	  { 6, 0 },
	  1,
	  { 2, 0 } },
	{ "test_and_clear_of_a_clear_bit",
	  B_TEST_AND_CLEAR,
	  W + 2,
	  { 0, 3 },
	  0,
	  { 0, 3 } },
	{ "test_and_change",
	  B_TEST_AND_CHANGE,
	  W - 1,
	  { 0, 0 },
	  0,
	  { top, 0 } },
	{ "plain_set", B__SET, W + 3, { 0, 0 }, 0, { 0, 8 } },
	{ "plain_clear", B__CLEAR, 0, { 1, 1 }, 0, { 0, 1 } },
	{ "plain_test_and_set",
	  B__TEST_AND_SET,
	  5,
	  { 0x20, 0 },
	  1,
	  { 0x20, 0 } },
	{ "find_first_bit_in_the_second_word",
	  B_FIND_FIRST,
	  2 * W,
	  { 0, 8 },
	  (unsigned long)W + 3,
	  { 0, 8 } },
	{ "find_first_bit_none_within_size",
	  B_FIND_FIRST,
	  W,
	  { 0, 8 },
	  (unsigned long)W,
	  { 0, 8 } },
	{ "find_next_bit_at_the_offset",
	  B_FIND_NEXT,
	  5,
	  { 0x21, 0 },
	  5,
	  { 0x21, 0 } },
	{ "find_next_bit_after_the_offset",
	  B_FIND_NEXT,
	  6,
	  { 0x21, 4 },
	  (unsigned long)W + 2,
	  { 0x21, 4 } },
	{ "find_next_bit_none",
	  B_FIND_NEXT,
	  6,
	  { 0x21, 0 },
	  2 * (unsigned long)W,
	  { 0x21, 0 } },
	{ "find_first_zero_bit",
	  B_FIND_FIRST_ZERO,
	  2 * W,
	  { ~0UL, 1 },
	  (unsigned long)W + 1,
	  { ~0UL, 1 } },
	{ "find_next_zero_bit", B_FIND_NEXT_ZERO, 0, { 1, 0 }, 1, { 1, 0 } },
	{ "ffs", B_FFS, 0, { 8, 0 }, 4, { 8, 0 } },
	{ "ffs_of_0", B_FFS, 0, { 0, 0 }, 0, { 0, 0 } },
	{ "fls", B_FLS, 0, { 8, 0 }, 4, { 8, 0 } },
	{ "fls_of_0", B_FLS, 0, { 0, 0 }, 0, { 0, 0 } },
	{ "lowest_set_bit", B__FFS, 0, { 8, 0 }, 3, { 8, 0 } },
	{ "highest_set_bit", B__FLS, 0, { 0x90, 0 }, 7, { 0x90, 0 } },
	{ "lowest_clear_bit", B_FFZ, 0, { 7, 0 }, 3, { 7, 0 } },
	{ "hweight", B_HWEIGHT, 0, { 0xf0f, 0 }, 8, { 0xf0f, 0 } },
	{ "for_each_set_bit", B_COUNT_SET, 2 * W, { 5, 3 }, 4, { 5, 3 } },
	{ "for_each_set_bit_within_size",
	  B_COUNT_SET,
	  W,
	  { 5, 3 },
	  2,
	  { 5, 3 } },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, BitOps, ::testing::ValuesIn(bit_rows),
			 row_name<bit_row>);

/* Of threads racing to claim one bit, exactly one finds it clear. */
TEST(KernelServicesBitOps, TestAndSetClaimsOnce)
{
	// One round may pass by luck of timing, so the race is run many times, each on a fresh map.
	for (int round = 0; round < 50; round++) {
		unsigned long map[1] = { 0 };
		std::atomic<int> winners{ 0 };
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; t++)
			threads.emplace_back([&] {
				// The call gives the bit's old value, so 0 means that this thread was the one to
				// set it.
				if (!test_and_set_bit(7, map))
					winners++;
			});
		// The threads use the round's map and counter by reference, so they must all have ended
		// before the checks and before these variables go away.
		for (std::thread &t : threads)
			t.join();
		ASSERT_EQ(winners.load(), 1) << "round " << round;
		// 1 << 7 is 0x80: the bit is set and its neighbours are untouched.
		ASSERT_EQ(map[0], 0x80ul);
	}
}

/* ---- Atomic counters -------------------------------------------------- */

struct atomic_row {
	const char *what;
	atomic_op op;
	// The counter's first value and the operation's arguments, 0 where it takes none. For cmpxchg,
	// a is the value expected and b the new one; for add_unless, a is the amount and b the value
	// that forbids the add.
	int start, a, b;
	// What the call gives back, 0 for the operations that give nothing, and what the counter holds
	// afterwards.
	int result, after;
};

void PrintTo(const atomic_row &r, std::ostream *os)
{
	*os << r.what;
}

using Atomics = HostTableTest<atomic_row>;

// Checks the returned value and the stored value apart, since an operation can get one right and
// the other wrong: add_return gives the new value, xchg the old one.
TEST_P(Atomics, GiveAndLeaveTheKernelsValues)
{
	const atomic_row &r = GetParam();
	int value = r.start;
	EXPECT_EQ(run_atomic_op(r.op, &value, r.a, r.b), r.result);
	EXPECT_EQ(value, r.after);
}

// cmpxchg gives the old value whether or not it stored: from 5 it returns 5 in both rows, and only
// the value left, 9 or 5, tells them apart. The counter wraps as two's complement, so INT_MAX + 1
// is INT_MIN. The and_test operations give 1 only when the new value is 0, and add_negative only
// when it is below 0, so 1 + -1 gives 0.
const atomic_row atomic_rows[] = {
	{ "read", A_READ, 5, 0, 0, 5, 5 },
	{ "set", A_SET, 5, 9, 0, 0, 9 },
	{ "add", A_ADD, 5, 3, 0, 0, 8 },
	{ "sub_below_zero", A_SUB, 5, 7, 0, 0, -2 },
	{ "inc", A_INC, 1, 0, 0, 0, 2 },
	{ "dec", A_DEC, 1, 0, 0, 0, 0 },
	{ "add_return", A_ADD_RETURN, 5, 3, 0, 8, 8 },
	{ "add_return_wraps", A_ADD_RETURN, INT_MAX, 1, 0, INT_MIN, INT_MIN },
	{ "sub_return", A_SUB_RETURN, 5, 3, 0, 2, 2 },
	{ "inc_return", A_INC_RETURN, -1, 0, 0, 0, 0 },
	{ "dec_return", A_DEC_RETURN, 0, 0, 0, -1, -1 },
	{ "inc_and_test_to_zero", A_INC_AND_TEST, -1, 0, 0, 1, 0 },
	{ "inc_and_test_not_zero", A_INC_AND_TEST, 0, 0, 0, 0, 1 },
	{ "dec_and_test_to_zero", A_DEC_AND_TEST, 1, 0, 0, 1, 0 },
	{ "dec_and_test_not_zero", A_DEC_AND_TEST, 2, 0, 0, 0, 1 },
	{ "sub_and_test", A_SUB_AND_TEST, 5, 5, 0, 1, 0 },
	{ "add_negative_below", A_ADD_NEGATIVE, 1, -2, 0, 1, -1 },
	{ "add_negative_at_zero", A_ADD_NEGATIVE, 1, -1, 0, 0, 0 },
	{ "cmpxchg_matching", A_CMPXCHG, 5, 5, 9, 5, 9 },
	{ "cmpxchg_not_matching", A_CMPXCHG, 5, 4, 9, 5, 5 },
	{ "xchg", A_XCHG, 5, 9, 0, 5, 9 },
	{ "add_unless_at_the_value", A_ADD_UNLESS, 5, 1, 5, 0, 5 },
	{ "add_unless_elsewhere", A_ADD_UNLESS, 4, 1, 5, 1, 5 },
	{ "inc_not_zero_of_zero", A_INC_NOT_ZERO, 0, 0, 0, 0, 0 },
	{ "inc_not_zero", A_INC_NOT_ZERO, 3, 0, 0, 1, 4 },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, Atomics,
			 ::testing::ValuesIn(atomic_rows),
			 row_name<atomic_row>);

/* Increments from several threads are never lost. */
TEST(KernelServicesAtomics, IncrementsFromThreadsAllCount)
{
	atomic_t count = ATOMIC_INIT(0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&count] {
			// Enough rounds for the threads to overlap. With a plain load, add and store, two
			// threads could read the same value and one increment would be lost; 4 * 20000 must
			// give 80000.
			for (int i = 0; i < 20000; i++)
				atomic_inc(&count);
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(atomic_read(&count), 80000);
}

/* ---- Queues ------------------------------------------------------------ */

struct fifo_row {
	const char *what;
	unsigned storage; /* 0: eight ints declared; else bytes allocated */
	std::vector<fifo_step> steps;
	// One word for each step that reports something, then the elements held and the room left.
	// Reset and skip print nothing.
	const char *results;
};

void PrintTo(const fifo_row &r, std::ostream *os)
{
	*os << r.what;
}

using Queues = HostTableTest<fifo_row>;

// Compares the whole run as text, so a wrong count, order or final fill level each fails the row.
TEST_P(Queues, GiveBackWhatWasPutInOrder)
{
	const fifo_row &r = GetParam();
	char out[512];
	run_fifo_steps(r.storage, r.steps.data(), (unsigned)r.steps.size(), out,
		       sizeof(out));
	EXPECT_STREQ(out, r.results);
}

// In the wrapping row the ring has 8 slots: 6 go in and 4 come out, leaving 5 and 6; the next 5
// values run past the last slot and go on at the first, and all 7 must come out in order. F_IN
// takes a first value and a count, and a full queue cuts the count short: 10 asked, 8 taken. With
// allocated storage the elements are bytes, so 250 + 6 is stored as 0.
const fifo_row fifo_rows[] = {
	{ "empty", 0, {}, "len=0 avail=8" },
	{ "put_then_get_in_order",
	  0,
	  { { F_PUT, 1, 0 },
	    { F_PUT, 2, 0 },
	    { F_GET, 0, 0 },
	    { F_GET, 0, 0 },
	    { F_GET, 0, 0 } },
	  "put=1 put=1 get=1 get=2 get=none len=0 avail=8" },
	{ "a_full_queue_refuses",
	  0,
	  { { F_IN, 1, 10 }, { F_PUT, 99, 0 } },
	  "in=8 put=0 len=8 avail=0" },
	{ "wraps_around_the_ring",
	  0,
	  { { F_IN, 1, 6 }, { F_OUT, 4, 0 }, { F_IN, 7, 5 }, { F_OUT, 10, 0 } },
	  "in=6 out=1,2,3,4 in=5 out=5,6,7,8,9,10,11 len=0 avail=8" },
	{ "peek_leaves_the_element",
	  0,
	  { { F_PUT, 4, 0 },
	    { F_PEEK, 0, 0 },
	    { F_PEEK, 0, 0 },
	    { F_GET, 0, 0 },
	    { F_PEEK, 0, 0 } },
	  "put=1 peek=4 peek=4 get=4 peek=none len=0 avail=8" },
	{ "out_of_an_empty_queue",
	  0,
	  { { F_OUT, 3, 0 } },
	  "out=none len=0 avail=8" },
	{ "reset_empties",
	  0,
	  { { F_IN, 1, 3 }, { F_RESET, 0, 0 } },
	  "in=3 len=0 avail=8" },
	{ "skip_drops_the_oldest",
	  0,
	  { { F_IN, 1, 3 }, { F_SKIP, 0, 0 }, { F_GET, 0, 0 } },
	  "in=3 get=2 len=1 avail=7" },
	{ "bytes_wrap_their_values",
	  16,
	  { { F_IN, 250, 10 }, { F_OUT, 10, 0 } },
	  "in=10 out=250,251,252,253,254,255,0,1,2,3 len=0 avail=16" },
	{ "allocated_size_rounds_down",
	  20,
	  { { F_IN, 1, 20 } },
	  "in=16 len=16 avail=0" },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, Queues, ::testing::ValuesIn(fifo_rows),
			 row_name<fifo_row>);

struct fifo_size_row {
	const char *what;
	// The number of elements asked for and the bytes of each. The rounding works on the number of
	// elements, so 1000 elements of 8 bytes become 512 elements.
	unsigned size, esize;
	int result;
	unsigned fifo_size;
};

void PrintTo(const fifo_size_row &r, std::ostream *os)
{
	*os << r.what;
}

using QueueSizes = HostTableTest<fifo_size_row>;

TEST_P(QueueSizes, AreTheLargestPowerOfTwoThatFits)
{
	const fifo_size_row &r = GetParam();
	unsigned size = 0;
	EXPECT_EQ(fifo_alloc_size(r.size, r.esize, &size), r.result);
	// A refused size gives no queue, so the size is compared for accepted rows only and the 0 in
	// the refused ones is a filler.
	if (r.result == 0) {
		EXPECT_EQ(size, r.fifo_size);
	}
}

// The smallest queue has 2 elements, so 1 is refused although it is a power of two.
const fifo_size_row fifo_size_rows[] = {
	{ "power_of_two", 16, 1, 0, 16 },
	{ "rounded_down", 20, 1, 0, 16 },
	{ "two_of_words", 2, 4, 0, 2 },
	{ "large_elements", 1000, 8, 0, 512 },
	{ "one_is_too_few", 1, 1, -EINVAL, 0 },
	{ "zero", 0, 4, -EINVAL, 0 },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, QueueSizes,
			 ::testing::ValuesIn(fifo_size_rows),
			 row_name<fifo_size_row>);

using QueueCopies = HostTest;

/* Copies between a queue and the process stop at memory that cannot be
 * read or written, with -EFAULT, and keep what did not cross. */
TEST_F(QueueCopies, StopAtBadMemory)
{
	// tail(n) is the last n bytes of the good page, so anything longer than n runs on into the
	// page that cannot be reached.
	fault_pages pages;
	DECLARE_KFIFO(q, char, 16);
	// A queue made by DECLARE_KFIFO has no valid indices or mask until this runs, so it must come
	// before the first copy.
	INIT_KFIFO(q);
	// A value no copy here can give, so the check below shows that the call really set it.
	unsigned copied = 99;
	/* Four bytes readable before the bad page: those go in. */
	memcpy(pages.tail(4), "abcd", 4);
	// Asks for 8 bytes where 4 are readable. The error and the count are both reported, so a
	// caller must look at `copied` even when the call fails.
	EXPECT_EQ(kfifo_from_user(&q, pages.tail(4), 8, &copied), -EFAULT);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(kfifo_len(&q), 4u);
	/* A copy out to the bad page writes nothing and takes nothing. */
	EXPECT_EQ(kfifo_to_user(&q, pages.fault(), 4, &copied), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kfifo_len(&q), 4u);
	char back[8] = {};
	// Asking for 8 while the queue holds 4 is no error: the call returns 0 and says in `copied`
	// how many came. It empties the queue, which the next copy in relies on.
	EXPECT_EQ(kfifo_to_user(&q, pages.ok(), 8, &copied), 0);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(std::string(pages.ok(), 4), "abcd");
	// The page still holds the "abcd" just copied out, so its first 3 bytes go back in and are all
	// that the queue then gives.
	EXPECT_EQ(kfifo_from_user(&q, pages.ok(), 3, &copied), 0);
	EXPECT_EQ(kfifo_out(&q, back, sizeof(back)), 3u);
	EXPECT_EQ(std::string(back, 3), "abc");
}

/* ---- Helpers of kernel.h --------------------------------------------- */

TEST(KernelServicesHelpers, GiveTheKernelsValues)
{
	EXPECT_EQ(min_int(-1, 2), -1);
	EXPECT_EQ(max_int(-1, 2), 2);
	EXPECT_EQ(clamp_unsigned(5, 1, 3), 3u);
	EXPECT_EQ(clamp_unsigned(0, 1, 3), 1u);
	EXPECT_EQ(clamp_unsigned(2, 1, 3), 2u);
	EXPECT_EQ(clamp_t_int(-7, 0, 10), 0);
	EXPECT_EQ(clamp_t_int(70, 0, 10), 10);
	/* Compared as long: -1 is the smaller, as it would not be if the
	 * unsigned value decided the comparison's type. */
	EXPECT_EQ(min_t_long(3u, -1), -1);
	EXPECT_EQ(array_size_of_table(), 7u);
	// A rest counts as one more: 10 / 4 leaves 2 over and gives 3, while 8 / 4 is exact and stays
	// 2. align_up behaves alike: 13 goes up to 16, and 16 stays.
	EXPECT_EQ(div_round_up(10, 4), 3u);
	EXPECT_EQ(div_round_up(8, 4), 2u);
	EXPECT_EQ(align_up(13, 8), 16u);
	EXPECT_EQ(align_up(16, 8), 16u);
	// `before` and the padding after it give `member` an offset above 0, so a helper that handed
	// its argument straight back would fail. The helper sees only the member's address, so the
	// offset it subtracts has to agree with this layout.
	struct {
		char before[3];
		long member;
	} record;
	EXPECT_EQ(record_of_member(&record.member), (const void *)&record);
}

/* ---- Command numbers --------------------------------------------------- */

struct ioc_row {
	const char *what;
	unsigned cmd;  /* as the module builds it */
	unsigned want; /* the target kernel's number */
};

void PrintTo(const ioc_row &r, std::ostream *os)
{
	*os << r.what;
}

using CommandNumbers = HostTableTest<ioc_row>;

// A number is direction << 30, size << 16, type << 8 and command, joined. For a read of 104 bytes
// with type 'V' and command 0 that is 0x80000000 | 0x680000 | 0x5600 = 0x80685600. The sizes are
// written out in the rows rather than taken with sizeof, so they do not change with the host's
// word length.
TEST_P(CommandNumbers, AreTheTargetKernels)
{
	EXPECT_EQ(GetParam().cmd, GetParam().want)
		<< std::hex << GetParam().cmd << " != " << GetParam().want;
}

/* The numbers a 32-bit ARM kernel of the time gives these commands. */
const ioc_row ioc_rows[] = {
	{ "media_bind", ioc_macro('x', 'M', 0, 4), MEDIA_IOC_BIND },
	{ "media_get_version", ioc(3, 'M', 3, 4), MEDIA_IOC_GET_VERSION },
	{ "read_of_104_bytes", ioc_macro('r', 'V', 0, 104), 0x80685600u },
	{ "write_of_an_int", ioc_macro('w', 'V', 18, 4), 0x40045612u },
	{ "read_write_of_68_bytes", ioc_macro('x', 'V', 9, 68), 0xc0445609u },
	{ "no_record", ioc_macro('n', 0x12, 95, 0), 0x0000125fu },
	{ "largest_size", ioc(2, 'X', 1, 0x3fff), 0xbfff5801u },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, CommandNumbers,
			 ::testing::ValuesIn(ioc_rows), row_name<ioc_row>);

// The way back from number to fields, in the order direction, type, command, size. In 0xc0445609
// the top two bits are 3, the next 14 are 0x44 = 68, then come 0x56 = 'V' and 9.
TEST(KernelServicesCommandNumbers, DecodeToTheirFields)
{
	unsigned f[4];
	ioc_fields(0xc0445609u, f);
	EXPECT_EQ(std::vector<unsigned>(f, f + 4),
		  (std::vector<unsigned>{ 3, 'V', 9, 68 }));
	ioc_fields(0x0000125fu, f);
	EXPECT_EQ(std::vector<unsigned>(f, f + 4),
		  (std::vector<unsigned>{ 0, 0x12, 95, 0 }));
}

/* ---- Error pointers ----------------------------------------------------- */

struct err_row {
	const char *what;
	const void *ptr;
	bool is_err, is_err_or_null;
	// Compared only when is_err is true.
	long err;
	// 0 for anything that is not an error, null included.
	int ret;
};

void PrintTo(const err_row &r, std::ostream *os)
{
	*os << r.what;
}

using ErrorPointers = HostTableTest<err_row>;

TEST_P(ErrorPointers, CarryTheErrorNumber)
{
	const err_row &r = GetParam();
	EXPECT_EQ(IS_ERR(r.ptr), r.is_err);
	EXPECT_EQ(IS_ERR_OR_NULL(r.ptr), r.is_err_or_null);
	EXPECT_EQ(PTR_RET(r.ptr), r.ret);
	// The number in a pointer has a meaning only if IS_ERR holds, so the rows with null and
	// ordinary pointers skip these checks.
	if (r.is_err) {
		EXPECT_EQ(PTR_ERR(r.ptr), r.err);
		EXPECT_EQ(PTR_ERR(ERR_CAST(r.ptr)), r.err);
		EXPECT_TRUE(IS_ERR_VALUE((unsigned long)r.ptr));
	}
}

// Only its address is used, as an example of a valid pointer.
int some_object;

// Errors take up the last MAX_ERRNO addresses. The two rows at the border hold this exactly:
// -MAX_ERRNO is the lowest address that counts as an error, and the one just below it is an
// ordinary pointer.
const err_row err_rows[] = {
	{ "einval", ERR_PTR(-EINVAL), true, true, -EINVAL, -EINVAL },
	{ "enomem", ERR_PTR(-ENOMEM), true, true, -ENOMEM, -ENOMEM },
	{ "largest_error", ERR_PTR(-MAX_ERRNO), true, true, -MAX_ERRNO,
	  -MAX_ERRNO },
	{ "below_the_errors", (const void *)(uintptr_t) - (MAX_ERRNO + 1),
	  false, false, 0, 0 },
	{ "null", nullptr, false, true, 0, 0 },
	{ "an_object", &some_object, false, false, 0, 0 },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, ErrorPointers,
			 ::testing::ValuesIn(err_rows), row_name<err_row>);

/* ---- Tracepoints -------------------------------------------------------- */

struct trace_row {
	const char *what;
	std::vector<trace_step> steps;
	// r and u carry the result of registering and unregistering, f is followed by a mark for each
	// probe called, and key tells whether the tracepoint is switched on at the end. "r0 f:a1:5
	// key=1" reads: registered, then probe a with data 1 got the value 5.
	const char *marks;
};

void PrintTo(const trace_row &r, std::ostream *os)
{
	*os << r.what;
}

using Tracepoints = HostTableTest<trace_row>;

// Plays the steps of one row in order and compares the text, which shows which probes ran, in what
// order and with what data.
TEST_P(Tracepoints, CallTheProbesOfTheirName)
{
	const trace_row &r = GetParam();
	char out[256];
	run_trace_steps(r.steps.data(), (unsigned)r.steps.size(), out,
			sizeof(out));
	EXPECT_STREQ(out, r.marks);
}

constexpr trace_step reg(int probe, int data)
{
	return { T_REGISTER, probe, data };
}
constexpr trace_step unreg(int probe, int data)
{
	return { T_UNREGISTER, probe, data };
}
// The probe slot is unused here; the data slot carries the value passed to the probes.
constexpr trace_step fire(int value)
{
	return { T_FIRE, 0, value };
}

// A registration is known by probe and data together: the same probe with data 1 and 2 is called
// twice, while the same pair again is refused with -17, -EEXIST. Removing needs the same pair, so
// with (0, 1) registered both (0, 2) and (1, 1) give -2, -ENOENT. Probe 2 stands for a null
// function and gives -22, -EINVAL. The key reads 1 for one probe or two, and 0 once the last is
// gone.
const trace_row trace_rows[] = {
	{ "none_registered", { fire(1), fire(2) }, "f f key=0" },
	{ "registered_before_the_first_pass",
	  { reg(0, 1), fire(5) },
	  "r0 f:a1:5 key=1" },
	{ "registered_after_a_pass",
	  { fire(1), reg(0, 1), fire(2) },
	  "f r0 f:a1:2 key=1" },
	{ "called_in_the_order_registered",
	  { reg(1, 2), reg(0, 1), fire(7) },
	  "r0 r0 f:b2:7:a1:7 key=1" },
	{ "one_probe_with_two_data",
	  { reg(0, 1), reg(0, 2), fire(3) },
	  "r0 r0 f:a1:3:a2:3 key=1" },
	{ "the_same_twice_refused",
	  { reg(0, 1), reg(0, 1), fire(4) },
	  "r0 r-17 f:a1:4 key=1" },
	{ "unregistered_no_longer_called",
	  { reg(0, 1), fire(1), unreg(0, 1), fire(2) },
	  "r0 f:a1:1 u0 f key=0" },
	{ "one_of_two_unregistered",
	  { reg(0, 1), reg(1, 2), unreg(0, 1), fire(4) },
	  "r0 r0 u0 f:b2:4 key=1" },
	{ "unregister_of_a_stranger",
	  { fire(0), unreg(0, 1), reg(0, 1), unreg(0, 2), unreg(1, 1) },
	  "f u-2 r0 u-2 u-2 key=1" },
	{ "null_probe_refused",
	  { fire(0), reg(2, 1), unreg(2, 1), fire(1) },
	  "f r-22 u-22 f key=0" },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, Tracepoints,
			 ::testing::ValuesIn(trace_rows), row_name<trace_row>);

// Declares trace_busy_event and its register and unregister functions; DEFINE_TRACE then provides
// the tracepoint object they work on, once in the program.
DECLARE_TRACE(busy_event, TP_PROTO(int value), TP_ARGS(value));
DEFINE_TRACE(busy_event);

// `data` is the pointer given at registration, so one function can count for two registrations
// apart.
void count_call(void *data, int)
{
	static_cast<std::atomic<long> *>(data)->fetch_add(1);
}

/* A probe that stays registered hears every pass while another comes and
 * goes beside it: no pass reads a torn or freed list, and the key never
 * goes off while a probe is left. */
TEST(KernelServicesTracepoints, ProbesComeAndGoWhileTheyFire)
{
	std::atomic<long> steady{ 0 }, passing{ 0 };
	// Registered before the firing thread starts; a pass made earlier would be counted in `fired`
	// but not in `steady`.
	ASSERT_EQ(register_trace_busy_event(count_call, &steady), 0);
	std::atomic<bool> stop{ false };
	// Needs no atomic: only the firing thread changes it, and it is read after join().
	long fired = 0;
	std::thread firing([&] {
		while (!stop.load()) {
			trace_busy_event(1);
			fired++;
		}
	});
	for (int i = 0; i < 2000; i++) {
		ASSERT_EQ(register_trace_busy_event(count_call, &passing), 0);
		// Names the same function as the steady probe, so only the data pointer tells which of the
		// two has to go.
		ASSERT_EQ(unregister_trace_busy_event(count_call, &passing), 0);
	}
	stop = true;
	firing.join();
	// Exactly one call for each pass: a lower count means a pass missed the probe while the list
	// was changing, a higher one that it was called twice.
	EXPECT_EQ(steady.load(), fired);
	// The passing probe may have missed any number of passes, even all of them, so only the upper
	// bound is certain.
	EXPECT_LE(passing.load(), fired);
	// The probe's data lives on this function's stack, so it must be unregistered before the test
	// returns.
	EXPECT_EQ(unregister_trace_busy_event(count_call, &steady), 0);
	trace_busy_event(1);
	EXPECT_EQ(steady.load(), fired);
	// Each registration raised the count and each removal lowered it, so after 2001 of both it
	// must be back at 0.
	EXPECT_EQ(atomic_read(&__tracepoint_busy_event.key.enabled), 0);
}

/* ---- Single values and strings from and to the process ----------------- */

using UserValues = HostTest;

TEST_F(UserValues, GetAndPutUserOfEachWidth)
{
	fault_pages pages;
	uint8_t b = 0;
	uint16_t h = 0;
	uint64_t q = 0;
	// Not 0, so that the 0 stored by a failed get_user can be told from a variable left alone.
	int x = 7;
	memcpy(pages.ok(), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
	// The pointer's type decides how many bytes are read. On a little-endian host the first byte
	// is the lowest: 01 02 reads as 0x0201.
	EXPECT_EQ(get_user(b, (const uint8_t *)pages.ok()), 0);
	EXPECT_EQ(b, 1);
	EXPECT_EQ(get_user(h, (const uint16_t *)pages.ok()), 0);
	EXPECT_EQ(h, 0x0201);
	EXPECT_EQ(get_user(q, (const uint64_t *)pages.ok()), 0);
	EXPECT_EQ(q, 0x0807060504030201ull);
	/* The value straddling the bad page, and the first page. */
	EXPECT_EQ(get_user(x, (const int *)pages.tail(2)), -EFAULT);
	EXPECT_EQ(x, 0) << "a failed get_user gives 0";
	x = 7;
	// Address 16 lies in the first page of the address space, which is not mapped, so this is what
	// using a field through a null pointer looks like.
	EXPECT_EQ(get_user(x, (int *)16), -EFAULT);
	EXPECT_EQ(x, 0);

	EXPECT_EQ(put_user(0x11223344, (int *)pages.ok()), 0);
	int back;
	memcpy(&back, pages.ok(), sizeof(back));
	EXPECT_EQ(back, 0x11223344);
	EXPECT_EQ(put_user((uint8_t)9, (uint8_t *)pages.fault()), -EFAULT);
	// From here on the page can still be read but not written, so the stores that must succeed
	// come before this line.
	pages.read_only();
	EXPECT_EQ(put_user(5, (int *)pages.ok()), -EFAULT);
	memcpy(&back, pages.ok(), sizeof(back));
	EXPECT_EQ(back, 0x11223344) << "nothing written";
}

TEST_F(UserValues, ClearUserStopsAtTheBadPage)
{
	fault_pages pages;
	memset(pages.tail(16), 'x', 16);
	// The result is the number of bytes left uncleared, so 0 means success. The x's after the
	// first 8 bytes show that it stops at the count.
	EXPECT_EQ(clear_user(pages.tail(16), 8), 0u);
	EXPECT_EQ(std::string(pages.tail(16), 16),
		  std::string(8, '\0') + std::string(8, 'x'));
	// Of the 24 bytes, 8 lie in the good page and are cleared; the other 16 are reported.
	EXPECT_EQ(clear_user(pages.tail(8), 24), 16u) << "16 bytes not cleared";
	EXPECT_EQ(std::string(pages.tail(8), 8), std::string(8, '\0'));
	EXPECT_EQ(clear_user((void *)16, 4), 4u);
	EXPECT_EQ(clear_user(pages.ok(), 0), 0u);
}

struct string_row {
	const char *what;
	const char *text; /* placed so that its last byte is the good
			   * page's last, null: a bad address */
	long count;
	// The length without the NUL, or -EFAULT. A result equal to count means that no NUL was
	// copied.
	long result;
	const char *copied; /* what dst holds, for a result >= 0 */
};

void PrintTo(const string_row &r, std::ostream *os)
{
	*os << r.what;
}

using UserStrings = HostTableTest<string_row>;

// Lays the text against the end of the good page, so that reading one byte too many fails at once
// instead of going unnoticed.
TEST_P(UserStrings, StrncpyFromUser)
{
	const string_row &r = GetParam();
	fault_pages pages;
	// Kept for the rows without a text.
	const char *src = (const char *)16;
	if (r.text) {
		size_t n = strlen(r.text) + (r.text[0] == '#' ? 0 : 1);
		/* "#..." is placed without its NUL, against the bad page. */
		const char *text = r.text[0] == '#' ? r.text + 1 : r.text;
		// Counts again without the marker and without a NUL: "#abcd" puts 4 bytes before the bad
		// page, where "hello" puts 6.
		n = r.text[0] == '#' ? strlen(text) : n;
		memcpy(pages.tail(n), text, n);
		src = pages.tail(n);
	}
	char dst[64];
	// Filled with a known byte, so that characters missing from the copy cannot match by chance.
	memset(dst, '#', sizeof(dst));
	long got = strncpy_from_user(dst, src, r.count);
	EXPECT_EQ(got, r.result);
	if (r.result >= 0) {
		EXPECT_EQ(std::string(dst, (size_t)r.result), r.copied);
	}
}

// The pair with "#abcd" holds the border: with count 10 the fifth byte is in the bad page and the
// copy fails, while with count 4 the copy ends before reaching it and succeeds.
const string_row string_rows[] = {
	{ "whole_string", "hello", 10, 5, "hello" },
	{ "exactly_its_length", "hello", 5, 5, "hello" },
	{ "cut_at_count", "hello", 3, 3, "hel" },
	{ "empty", "", 10, 0, "" },
	{ "no_nul_before_the_bad_page", "#abcd", 10, -EFAULT, nullptr },
	{ "count_reached_before_the_bad_page", "#abcd", 4, 4, "abcd" },
	{ "first_page", nullptr, 10, -EFAULT, nullptr },
	{ "count_zero", "hello", 0, 0, "" },
};

INSTANTIATE_TEST_SUITE_P(KernelServices, UserStrings,
			 ::testing::ValuesIn(string_rows),
			 row_name<string_row>);

// A plain case on a fixture that otherwise takes rows: it runs once and has no row, so GetParam()
// must not be called here.
TEST_F(UserStrings, StrnlenUser)
{
	fault_pages pages;
	memcpy(pages.tail(6), "hello", 6);
	// The NUL is counted, so "hello" gives 6, and 0 is left free to mean a failed read.
	EXPECT_EQ(strnlen_user(pages.tail(6), 10), 6);
	EXPECT_EQ(strnlen_user(pages.tail(6), 3), 4) << "n + 1: too long";
	// Overwrites the end of "hello", its NUL included, so no NUL is left before the bad page.
	memcpy(pages.tail(3), "abc", 3);
	EXPECT_EQ(strnlen_user(pages.tail(3), 10), 0)
		<< "ran into the bad page";
	EXPECT_EQ(strnlen_user((const char *)16, 10), 0);
}

} /* namespace */
