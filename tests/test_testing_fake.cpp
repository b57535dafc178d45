/* The recording fake itself: a table for every channel id, chosen results,
 * the peers its getbind entries report, the bounded call log and its
 * text. */
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media_process_testing_gtest.h"
#include "support/fake_calls.h"
#include "support/host_fixture.h"

namespace
{

using Fake = HostTest;

// n counts from the first source channel, so vpu(1) is the source table of id 0x101. It must stay
// below MEDIA_VPU_CHAN_NUM: the callers use the pointer unchecked, and an id without a source
// table gives null.
const media_src_ops *vpu(unsigned n)
{
	return media_fake_src(MEDIA_CHAN_BASE + n);
}

const media_dst_ops *dst(media_chan_id id)
{
	return media_fake_dst(id);
}

/* A driver's own tables, which the fake does not own. */
const media_src_ops foreign_src = {};
// Only the addresses of these two matter. Their entries are all null, so they may be compared or
// printed but not called through.
const media_dst_ops foreign_dst = {};

/* ---- Tables and ids ----------------------------------------------------- */

struct id_row {
	media_chan_id id;
	bool src, dst; /* has a fake table of that kind */
};

class FakeIds : public HostTest, public ::testing::WithParamInterface<id_row>
{
};

// Looks each id up and back again. For an id without a table the lookup gives null, and the
// reverse lookup of that null must give 0, which is why 0 can stand for "no channel".
TEST_P(FakeIds, EveryChannelIdHasItsTableAndNoOtherIdHasOne)
{
	const id_row &r = GetParam();
	const media_src_ops *s = media_fake_src(r.id);
	const media_dst_ops *d = media_fake_dst(r.id);
	EXPECT_EQ(s != nullptr, r.src);
	EXPECT_EQ(d != nullptr, r.dst);
	EXPECT_EQ(media_fake_src_id(s), r.src ? r.id : 0);
	EXPECT_EQ(media_fake_dst_id(d), r.dst ? r.id : 0);
	// The setters must agree with the lookups for each kind separately: 0x104 takes a DST_BIND
	// result but refuses a SRC_BIND one with MEDIA_ERR_BAD_CHAN.
	EXPECT_EQ(media_fake_set_result(r.id, MEDIA_FAKE_SRC_BIND, 1),
		  r.src ? 0 : MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_fake_set_result(r.id, MEDIA_FAKE_DST_BIND, 1),
		  r.dst ? 0 : MEDIA_ERR_BAD_CHAN);
	// A null peer is a valid setting, so only the id decides between 0 and the error here.
	EXPECT_EQ(media_fake_src_set_peer(r.id, nullptr),
		  r.src ? 0 : MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_fake_dst_set_fill(r.id, MEDIA_FAKE_FILL_NEVER),
		  r.dst ? 0 : MEDIA_ERR_BAD_CHAN);
}

// The rows sit on both sides of each range's edges: 0x100 to 0x103 are source and destination,
// 0x104 to 0x107 destination only, and 0x500 and 0x600 single destinations whose next id has
// nothing.
const id_row id_rows[] = {
	{ 0x000, false, false },      { 0x0ff, false, false },
	{ 0x100, true, true },	      { 0x103, true, true },
	{ 0x104, false, true },	      { 0x107, false, true },
	{ 0x108, false, false },      { 0x4ff, false, false },
	{ 0x500, false, true },	      { 0x501, false, false },
	{ 0x600, false, true },	      { 0x601, false, false },
	{ 0xffffffff, false, false },
};

INSTANTIATE_TEST_SUITE_P(Ids, FakeIds, ::testing::ValuesIn(id_rows),
			 [](const ::testing::TestParamInfo<id_row> &p) {
				 char name[16];
				 // The longest name, "id_0xffffffff", takes 13 characters and a NUL, so it fits
				 // the 16 bytes.
				 snprintf(name, sizeof(name), "id_0x%03x",
					  (unsigned)p.param.id);
				 return std::string(name);
			 });

TEST_F(Fake, TablesAreDistinctAndForeignTablesHaveNoId)
{
	// Held as const void * so that source and destination tables can be compared with each other.
	// A recorded call names its channel only by table address, so two channels sharing one could
	// not be told apart.
	std::vector<const void *> seen;
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		seen.push_back(vpu(n));
	for (media_chan_id id : { 0x100u, 0x101u, 0x102u, 0x103u, 0x104u,
				  0x105u, 0x106u, 0x107u, 0x500u, 0x600u })
		seen.push_back(dst(id));
	// Each pair is compared once. Two missing tables would fail here as well, since their null
	// pointers are equal.
	for (size_t i = 0; i < seen.size(); i++)
		for (size_t j = i + 1; j < seen.size(); j++)
			EXPECT_NE(seen[i], seen[j]) << i << " and " << j;
	EXPECT_EQ(media_fake_src_id(&foreign_src), 0u);
	EXPECT_EQ(media_fake_dst_id(&foreign_dst), 0u);
	EXPECT_EQ(media_fake_src_id(nullptr), 0u);
	EXPECT_EQ(media_fake_dst_id(nullptr), 0u);
	/* A set_result whose entry is of no table changes nothing. */
	EXPECT_EQ(media_fake_set_result(0x100, (media_fake_entry)0, 5),
		  MEDIA_ERR_BAD_CHAN);
	// The channel is a good one, so the refusal comes from the entry number alone; 0 and 9 are
	// tried as numbers that name no entry.
	EXPECT_EQ(media_fake_set_result(0x100, (media_fake_entry)9, 5),
		  MEDIA_ERR_BAD_CHAN);
}

/* ---- Every entry: recorded, and its chosen result ---------------------- */

struct entry_row {
	const char *what;
	media_fake_entry entry;
	// The channel that owns the called entry, not its partner: the dst_bind row binds source 0x102
	// to 0x500 and chooses the result for 0x500.
	media_chan_id id;		  /* whose result is chosen */
	// A plain function pointer, so the lambdas in the rows can capture nothing.
	int32_t (*call)();		  /* calls the entry */
	// Takes the result because the record holds what the call returned as well as its tables.
	media_fake_call (*want)(int32_t); /* its record */
};

class FakeEntries : public HostTest,
		    public ::testing::WithParamInterface<entry_row>
{
};

TEST_P(FakeEntries, RecordTheirCallAndReturnTheChosenResult)
{
	const entry_row &r = GetParam();
	EXPECT_EQ(r.call(), 0) << "0 until a result is chosen";
	ASSERT_EQ(media_fake_set_result(r.id, r.entry, -42), 0);
	EXPECT_EQ(r.call(), -42);
	// The records keep the result of their own time: choosing -42 after the first call leaves that
	// call's 0 as it was.
	EXPECT_EQ(media_fake_log(),
		  (media_fake_log_t{ r.want(0), r.want(-42) }));
	const media_fake_call both[] = { r.want(0), r.want(-42) };
	EXPECT_TRUE(media_fake_log_equal(both, 2));
	// A list that matches only the start of the log is not equal to it.
	EXPECT_FALSE(media_fake_log_equal(both, 1));

	/* A reset forgets the result and the log. */
	media_fake_reset();
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_EQ(r.call(), 0);
}

// Where the getbind rows let the fake write. They stand at namespace scope because a lambda
// without captures cannot reach a local; the values written are not checked here.
const media_dst_ops *peer_place;
const media_src_ops *src_place;

const entry_row entry_rows[] = {
	{ "src_bind", MEDIA_FAKE_SRC_BIND, 0x101,
	  [] { return vpu(1)->bind(vpu(1), dst(0x105)); },
	  [](int32_t r) { return src_bind(0x101, 0x105, r); } },
	{ "src_unbind", MEDIA_FAKE_SRC_UNBIND, 0x102,
	  [] { return vpu(2)->unbind(vpu(2)); },
	  [](int32_t r) { return src_unbind(0x102, r); } },
	{ "src_getbind", MEDIA_FAKE_SRC_GETBIND, 0x103,
	  [] { return vpu(3)->getbind(vpu(3), &peer_place); },
	  [](int32_t r) { return src_getbind(0x103, r); } },
	{ "src_bind_aux", MEDIA_FAKE_SRC_BIND_AUX, 0x100,
	  [] { return vpu(0)->bind_aux(vpu(0), dst(MEDIA_DST_AUX)); },
	  [](int32_t r) { return src_bind_aux(0x100, r); } },
	{ "dst_bind", MEDIA_FAKE_DST_BIND, 0x500,
	  [] { return dst(0x500)->bind(vpu(2), dst(0x500)); },
	  [](int32_t r) { return dst_bind(0x102, 0x500, r); } },
	{ "dst_unbind", MEDIA_FAKE_DST_UNBIND, 0x104,
	  [] { return dst(0x104)->unbind(dst(0x104)); },
	  [](int32_t r) { return dst_unbind(0x104, r); } },
	{ "dst_getbind", MEDIA_FAKE_DST_GETBIND, 0x600,
	  [] { return dst(0x600)->getbind(&src_place, dst(0x600)); },
	  [](int32_t r) { return dst_getbind(0x600, r); } },
};

INSTANTIATE_TEST_SUITE_P(Entries, FakeEntries, ::testing::ValuesIn(entry_rows),
			 row_name<entry_row>);

/* The reserved entry is given nothing to tell its channel by: it is
 * recorded all the same, so that a call shows, and answers 0. */
TEST_F(Fake, ReservedEntryIsRecordedAndItsResultNotChosen)
{
	// 0x107 does have a destination table, so the error is MEDIA_ERR_BAD_PARAM and not
	// MEDIA_ERR_BAD_CHAN.
	EXPECT_EQ(media_fake_set_result(0x107, MEDIA_FAKE_DST_RESERVED, -42),
		  MEDIA_ERR_BAD_PARAM);
	EXPECT_EQ(dst(0x107)->reserved(), 0);
	EXPECT_EQ(media_fake_log(),
		  (media_fake_log_t{
			  { MEDIA_FAKE_DST_RESERVED, nullptr, nullptr, 0 } }));
}

/* ---- getbind: what it writes ------------------------------------------ */

struct fill_row {
	const char *what;
	media_fake_fill fill;
	int32_t result;
	// Whether the caller's pointer is expected to change. It is apart from the result, since a
	// failing getbind may still write.
	bool writes;
};

class FakeFill : public HostTest, public ::testing::WithParamInterface<fill_row>
{
};

TEST_P(FakeFill, GetbindWritesItsPeerAsTold)
{
	const fill_row &r = GetParam();
	// A value the fake is never told to report, so an untouched pointer can be told from one
	// overwritten, even with null.
	const media_dst_ops *marker = &foreign_dst;
	ASSERT_EQ(media_fake_src_set_peer(0x101, dst(0x103)), 0);
	ASSERT_EQ(media_fake_src_set_fill(0x101, r.fill), 0);
	ASSERT_EQ(
		media_fake_set_result(0x101, MEDIA_FAKE_SRC_GETBIND, r.result),
		0);
	ASSERT_EQ(media_fake_dst_set_peer(0x103, vpu(1)), 0);
	ASSERT_EQ(media_fake_dst_set_fill(0x103, r.fill), 0);
	ASSERT_EQ(
		media_fake_set_result(0x103, MEDIA_FAKE_DST_GETBIND, r.result),
		0);

	const media_dst_ops *got_dst = marker;
	EXPECT_EQ(vpu(1)->getbind(vpu(1), &got_dst), r.result);
	EXPECT_EQ(got_dst, r.writes ? dst(0x103) : marker);
	const media_src_ops *got_src = &foreign_src;
	// The argument order differs by side: a destination's getbind takes the place to write first
	// and its own table last, a source's the other way round.
	EXPECT_EQ(dst(0x103)->getbind(&got_src, dst(0x103)), r.result);
	EXPECT_EQ(got_src, r.writes ? vpu(1) : &foreign_src);
}

// ON_SUCCESS is run with both results because it alone is expected to depend on them; ALWAYS is
// run failing and NEVER succeeding, the cases where each departs from ON_SUCCESS.
const fill_row fill_rows[] = {
	{ "on success, succeeding", MEDIA_FAKE_FILL_ON_SUCCESS, 0, true },
	{ "on success, failing", MEDIA_FAKE_FILL_ON_SUCCESS, -7, false },
	{ "always, failing", MEDIA_FAKE_FILL_ALWAYS, -7, true },
	{ "never, succeeding", MEDIA_FAKE_FILL_NEVER, 0, false },
};

INSTANTIATE_TEST_SUITE_P(Modes, FakeFill, ::testing::ValuesIn(fill_rows),
			 row_name<fill_row>);

TEST_F(Fake, BindingsAreRememberedUnlessTurnedOff)
{
	const media_dst_ops *d = nullptr;
	const media_src_ops *s = nullptr;

	EXPECT_EQ(dst(0x102)->bind(vpu(0), dst(0x102)), 0);
	EXPECT_EQ(vpu(0)->bind(vpu(0), dst(0x102)), 0);
	EXPECT_EQ(vpu(0)->getbind(vpu(0), &d), 0);
	EXPECT_EQ(dst(0x102)->getbind(&s, dst(0x102)), 0);
	EXPECT_EQ(d, dst(0x102));
	EXPECT_EQ(s, vpu(0));

	/* A refused bind changes nothing; bind_aux binds too. */
	media_fake_set_result(0x101, MEDIA_FAKE_SRC_BIND, -1);
	EXPECT_EQ(vpu(1)->bind(vpu(1), dst(0x103)), -1);
	EXPECT_EQ(vpu(1)->getbind(vpu(1), &d), 0);
	// d still held dst(0x102) from above, so null here shows that getbind wrote "no peer" and did
	// not merely leave the pointer alone.
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(vpu(3)->bind_aux(vpu(3), dst(MEDIA_DST_AUX)), 0);
	EXPECT_EQ(vpu(3)->getbind(vpu(3), &d), 0);
	EXPECT_EQ(d, dst(MEDIA_DST_AUX));

	// Both sides are unbound before either is asked. d and s hold tables at this point, so the
	// nulls below must have been written.
	EXPECT_EQ(vpu(0)->unbind(vpu(0)), 0);
	EXPECT_EQ(dst(0x102)->unbind(dst(0x102)), 0);
	EXPECT_EQ(vpu(0)->getbind(vpu(0), &d), 0);
	EXPECT_EQ(dst(0x102)->getbind(&s, dst(0x102)), 0);
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(s, nullptr);

	// With remembering off, neither call may touch the peer set by hand: a remembered bind would
	// put 0x101 there, and a remembered unbind would clear it.
	media_fake_remember_bindings(0);
	media_fake_src_set_peer(0x100, dst(0x107));
	EXPECT_EQ(vpu(0)->bind(vpu(0), dst(0x101)), 0);
	EXPECT_EQ(vpu(0)->unbind(vpu(0)), 0);
	EXPECT_EQ(vpu(0)->getbind(vpu(0), &d), 0);
	EXPECT_EQ(d, dst(0x107)) << "only the test sets peers now";

	media_fake_reset();
	EXPECT_EQ(vpu(0)->getbind(vpu(0), &d), 0);
	EXPECT_EQ(d, nullptr) << "a reset forgets peers";
	EXPECT_EQ(vpu(0)->bind(vpu(0), dst(0x101)), 0);
	EXPECT_EQ(vpu(0)->getbind(vpu(0), &d), 0);
	EXPECT_EQ(d, dst(0x101)) << "and remembers bindings again";
}

/* ---- The log ------------------------------------------------------------- */

TEST_F(Fake, LogKeepsTheFirstCallsAndCountsTheRest)
{
	// The expected texts below spell this 6 out, and their last kept results, 62 and 63, rest on a
	// MEDIA_FAKE_LOG_MAX of 64. Change them together.
	const unsigned extra = 6;
	for (unsigned i = 0; i < MEDIA_FAKE_LOG_MAX + extra; i++) {
		// Each call returns its own index, which makes otherwise identical records distinct:
		// results 0 to 63 are kept, and 64 to 69 are the ones counted as lost.
		media_fake_set_result(0x100, MEDIA_FAKE_SRC_UNBIND, (int32_t)i);
		vpu(0)->unbind(vpu(0));
	}

	EXPECT_EQ(media_fake_call_count(), (unsigned)MEDIA_FAKE_LOG_MAX);
	EXPECT_EQ(media_fake_calls_lost(), extra);
	for (unsigned i = 0; i < MEDIA_FAKE_LOG_MAX; i++)
		EXPECT_EQ(*media_fake_call_at(i),
			  src_unbind(0x100, (int32_t)i));
	EXPECT_EQ(media_fake_call_at(MEDIA_FAKE_LOG_MAX), nullptr);

	/* A full log that lost calls equals no list of calls. */
	media_fake_log_t kept = media_fake_log();
	// After a loss, media_fake_log() appends one extra element with entry 0, null tables and the
	// number lost as its result, giving 65 elements here.
	ASSERT_EQ(kept.size(), MEDIA_FAKE_LOG_MAX + 1u);
	EXPECT_EQ(kept.back(),
		  (media_fake_call{ 0, nullptr, nullptr, (int32_t)extra }));
	// Without the marker the list holds exactly the kept records, so the inequality can come only
	// from the lost calls.
	kept.pop_back();
	EXPECT_FALSE(media_fake_log_equal(kept.data(), MEDIA_FAKE_LOG_MAX));
	EXPECT_EQ(::testing::PrintToString(media_fake_log().back()),
		  "(6 more calls lost)");

	// Ample room: 64 lines of at most 23 characters and the closing line come to 1482, so n is the
	// length actually written and can size the string below.
	std::vector<char> text(8192);
	int n = media_fake_log_format(text.data(), text.size());
	ASSERT_GT(n, 0);
	std::string all(text.data(), (size_t)n);
	const std::string head = "vpu0.unbind(vpu0) = 0\n"
				 "vpu0.unbind(vpu0) = 1\n";
	const std::string tail = "vpu0.unbind(vpu0) = 62\n"
				 "vpu0.unbind(vpu0) = 63\n"
				 "(6 more calls lost)\n";
	// An assertion that stops the test, because a text shorter than the tail would wrap the
	// unsigned subtraction below and make substr throw.
	ASSERT_GT(all.size(), head.size() + tail.size());
	EXPECT_EQ(all.substr(0, head.size()), head);
	EXPECT_EQ(all.substr(all.size() - tail.size()), tail);

	media_fake_log_clear();
	EXPECT_EQ(media_fake_call_count(), 0u);
	EXPECT_EQ(media_fake_calls_lost(), 0u);
	EXPECT_TRUE(media_fake_log_equal(nullptr, 0));
	EXPECT_EQ(media_fake_log_format(text.data(), text.size()), 0);
	// The buffer still held the long text, so formatting an empty log must itself store the NUL.
	EXPECT_STREQ(text.data(), "");
}

TEST_F(Fake, CallsFromManyThreadsAreAllKept)
{
	// 4 threads of 16 calls fill the 64 places exactly, so one call more would be lost. Both are
	// constants, so the lambda can read each without capturing it; t changes and is captured by
	// value.
	const unsigned threads = 4, each = MEDIA_FAKE_LOG_MAX / threads;
	std::vector<std::thread> callers;
	for (unsigned t = 0; t < threads; t++)
		callers.emplace_back([t] {
			for (unsigned i = 0; i < each; i++)
				vpu(t)->unbind(vpu(t));
		});
	for (std::thread &c : callers)
		c.join();

	EXPECT_EQ(media_fake_calls_lost(), 0u);
	ASSERT_EQ(media_fake_call_count(), threads * each);
	unsigned per_channel[MEDIA_VPU_CHAN_NUM] = {};
	for (unsigned i = 0; i < media_fake_call_count(); i++) {
		media_chan_id id =
			media_fake_src_id(media_fake_call_at(i)->src);
		// The order between threads is left open. Each thread uses a channel of its own, so whole
		// records and the count per channel are enough to show a dropped or mixed-up call.
		ASSERT_EQ(*media_fake_call_at(i), src_unbind(id));
		per_channel[id - MEDIA_CHAN_BASE]++;
	}
	for (unsigned n : per_channel)
		EXPECT_EQ(n, each);
}

struct format_row {
	const char *what;
	media_fake_call call;
	// A std::string and not a literal, since one row's text contains an address known only at run
	// time.
	std::string text;
};

class FakeFormat : public HostTest,
		   public ::testing::WithParamInterface<format_row>
{
};

TEST_P(FakeFormat, CallsReadAsTheyWereMade)
{
	const format_row &r = GetParam();
	char text[128];
	int n = media_fake_call_format(&r.call, text, sizeof(text));
	EXPECT_EQ(text, r.text);
	EXPECT_EQ(n, (int)r.text.size());
	EXPECT_EQ(::testing::PrintToString(r.call), r.text);

	/* Cut short as snprintf cuts: the whole length, a NUL always. */
	char small[6];
	// Filled beforehand so that the bytes compared below must come from the call.
	memset(small, 'x', sizeof(small));
	EXPECT_EQ(media_fake_call_format(&r.call, small, sizeof(small)), n);
	// "enc1.bind(vpu0, enc1) = 0" is cut to "enc1." while the return value stays 25. A null buffer
	// of size 0 only measures.
	EXPECT_EQ(std::string(small), r.text.substr(0, sizeof(small) - 1));
	EXPECT_EQ(media_fake_call_format(&r.call, nullptr, 0), n);
}

std::string address(const void *p)
{
	char text[32];
	// What %p prints is up to the C library, so the expected text is made with the same conversion
	// instead of being written out.
	snprintf(text, sizeof(text), "%p", p);
	return text;
}

// The name before the dot is the table whose entry was called, then come the arguments; a null
// table is left out, and "?" stands in when the entry has no table to name. These rows are built
// before main, so the fake must give out tables before any fixture has run.
const format_row format_rows[] = {
	{ "dst_bind", dst_bind(0x100, 0x101), "enc1.bind(vpu0, enc1) = 0" },
	{ "src_bind", src_bind(0x102, 0x500, -9), "vpu2.bind(vpu2, vou) = -9" },
	{ "src_bind_aux", src_bind_aux(0x103, 7),
	  "vpu3.bind_aux(vpu3, aux) = 7" },
	{ "src_getbind", src_getbind(0x101, -1234),
	  "vpu1.getbind(vpu1) = -1234" },
	{ "dst_getbind", dst_getbind(0x600), "aux.getbind(aux) = 0" },
	{ "dst_unbind", dst_unbind(0x107, 1), "enc7.unbind(enc7) = 1" },
	{ "reserved",
	  { MEDIA_FAKE_DST_RESERVED, nullptr, nullptr, 0 },
	  "?.reserved() = 0" },
	{ "a driver's own table",
	  { MEDIA_FAKE_DST_BIND, &foreign_src, dst(0x104), 0 },
	  "enc4.bind(" + address(&foreign_src) + ", enc4) = 0" },
	{ "no table",
	  { MEDIA_FAKE_SRC_BIND, vpu(0), nullptr, 0 },
	  "vpu0.bind(vpu0) = 0" },
};

INSTANTIATE_TEST_SUITE_P(Calls, FakeFormat, ::testing::ValuesIn(format_rows),
			 row_name<format_row>);

struct hook_seen {
	media_fake_log_t calls;
	// Includes the call being reported: the test expects 1 for the very first call.
	unsigned logged_before; /* log length when the hook ran */
};

void remember_call(const media_fake_call *call, void *arg)
{
	hook_seen *seen = static_cast<hook_seen *>(arg);
	seen->calls.push_back(*call);
	// Asks the fake for its count from inside the hook, which would hang if the hook ran under a
	// plain lock that the count also takes.
	seen->logged_before = media_fake_call_count();
}

TEST_F(Fake, HookSeesEveryCallOnceItIsLogged)
{
	hook_seen seen = {};
	media_fake_set_hook(remember_call, &seen);
	media_fake_set_result(0x105, MEDIA_FAKE_DST_UNBIND, 3);
	EXPECT_EQ(dst(0x105)->unbind(dst(0x105)), 3);
	EXPECT_EQ(seen.calls, media_fake_log_t{ dst_unbind(0x105, 3) });
	EXPECT_EQ(seen.logged_before, 1u);

	// seen lives on this test's stack, so the hook must be gone before the test returns. The next
	// call is still logged, making 2, but no longer reaches seen.
	media_fake_set_hook(nullptr, nullptr);
	vpu(0)->unbind(vpu(0));
	EXPECT_EQ(seen.calls.size(), 1u);
	EXPECT_EQ(media_fake_call_count(), 2u);
}

} /* namespace */
