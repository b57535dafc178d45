/* Binding: checks, the order of the drivers' entries, roll-back, queries
 * from either end and unbinding. */
#include <string>
#include <tuple>

#include "media_manage/media_manage.h"
#include "support/fake_calls.h"
#include "support/host_fixture.h"

// Lets EXPECT_EQ compare whole records, so a query's test checks the end it gave as well as the
// end to be filled. It stands at global scope, beside the record's type, where GoogleTest's
// templates find it by argument-dependent lookup.
static bool operator==(const media_bind_param &a, const media_bind_param &b)
{
	return a.src == b.src && a.dst == b.dst;
}

/* Found by GoogleTest next to the record's type. */
void PrintTo(const media_bind_param &p, std::ostream *os)
{
	*os << std::hex << "{src 0x" << p.src << ", dst 0x" << p.dst << "}";
}

namespace
{

/* Every case: a loaded module, every channel of the fake registered (see
 * register_full_graph), then the case's own setup, and an empty log. */
template <typename row_t>
class GraphTest : public LoadedTest, public ::testing::WithParamInterface<row_t>
{
protected:
	// The order matters. The module is loaded before any channel is registered, and the row's
	// setup comes after the full graph so that it can replace or remove a channel. Both logs are
	// cleared last, or the calls and lines of the preparation would count against the row.
	void SetUp() override
	{
		LoadedTest::SetUp();
		// An ASSERT that fails in here ends only this helper, but GoogleTest then skips the test
		// body because SetUp had a fatal failure.
		register_full_graph();
		// The base class depends on row_t, so GetParam is found only through this->.
		if (this->GetParam().setup)
			this->GetParam().setup();
		media_fake_log_clear();
		host_log_clear();
	}
};

// Masking keeps the expected text independent of where the module's source prints:
// "<7>media_unbind_dst 123: " becomes "<7>media_unbind_dst #: ".
std::string masked_log()
{
	return mask_line_numbers(host_log());
}

// The line expected when the size rule refuses a pair, source size first. size_line(640, 480, 320,
// 240) ends in "SRC:[w 640][h 480] DST:[w 320][h 240]" and a newline.
std::string size_line(int sw, int sh, int dw, int dh)
{
	return "<7>check_bind_legality #: SRC:[w " + std::to_string(sw) +
	       "][h " + std::to_string(sh) + "] DST:[w " + std::to_string(dw) +
	       "][h " + std::to_string(dh) + "]\n";
}

/* A table that no fake channel owns, as a driver might report for a
 * channel the module never heard of. */
const media_dst_ops stray_dst = {};
// The counterpart that a destination's driver reports as its source. Only its address matters, as
// no slot holds it.
const media_src_ops stray_src = {};

/* ---- Readiness, shared by every entry point that tests it -------------
 * Each entry point that names a source applies the source test, and each
 * that names a destination check_dst_chan, before anything else: a channel
 * that is not ready gives -505, calls no entry and logs nothing. */

struct not_ready {
	const char *what;
	// Runs on a complete graph and spoils one channel of it; null leaves the graph whole, for ids
	// that name no channel of the kind.
	void (*setup)();
	media_chan_id id;
};

// The first two ids lie just outside the four sources 0x100 to 0x103, one past the end and one
// before the start. The rows with a zero size register the channel again, so its slot is filled
// but incomplete, which must be refused like an empty slot.
const not_ready sources_not_ready[] = {
	{ "0x104 is no source", nullptr, 0x104 },
	{ "0x0ff is no source", nullptr, 0x0ff },
	{ "unregistered", [] { media_src_unregister(0x101); }, 0x101 },
	{ "width 0", [] { media_fake_register_src(0x101, 0, 480); }, 0x101 },
	{ "height 0", [] { media_fake_register_src(0x102, 640, 0); }, 0x102 },
	{ "vpu2 unregistered", [] { media_src_unregister(0x102); }, 0x102 },
};

// 0x108 is one past the eight encoders 0x100 to 0x107, and 0x501 one past the VOU. The auxiliary
// destination has no row for a zero size because it counts as ready at 0x0.
const not_ready destinations_not_ready[] = {
	{ "0x108 is no destination", nullptr, 0x108 },
	{ "0x501 is no destination", nullptr, 0x501 },
	{ "encoder unregistered", [] { media_dst_unregister(0x103); }, 0x103 },
	{ "encoder width 0", [] { media_fake_register_dst(0x103, 0, 480); },
	  0x103 },
	{ "encoder height 0", [] { media_fake_register_dst(0x106, 640, 0); },
	  0x106 },
	{ "VOU unregistered", [] { media_dst_unregister(0x500); }, 0x500 },
	{ "VOU width 0", [] { media_fake_register_dst(0x500, 0, 480); },
	  0x500 },
	{ "VOU height 0", [] { media_fake_register_dst(0x500, 640, 0); },
	  0x500 },
	{ "aux unregistered", [] { media_dst_unregister(0x600); }, 0x600 },
};

/* media_bind's other end is channel 0x100, ready; VPU channel 2 and the
 * VOU may not be paired with it, which shows that readiness is judged
 * before the pairing rule. */

/* Id 0 is no channel either, but to a query it means the end to fill:
 * the tables of media_bind and media_unbind_dst have their own rows for
 * it. */

struct entry_point {
	const char *what;
	// Takes only the id under test, so that functions with different parameters fit one table; a
	// lambda supplies the other end or wraps the id in a record.
	int32_t (*call)(media_chan_id id);
};

void PrintTo(const entry_point &e, std::ostream *os)
{
	*os << e.what;
}

const entry_point source_entry_points[] = {
	{ "media_bind", [](media_chan_id s) { return media_bind(s, 0x100); } },
	{ "media_getbind",
	  [](media_chan_id s) {
		  media_bind_param p = { s, 0 };
		  int32_t ret = media_getbind(&p);
		  // A refused query must leave the record alone, or a caller could take a stray id in the
		  // other end for an answer.
		  EXPECT_EQ(p, (media_bind_param{ s, 0 })) << "record changed";
		  return ret;
	  } },
	{ "media_unbind", media_unbind },
};

const entry_point destination_entry_points[] = {
	{ "check_dst_chan", check_dst_chan },
	{ "media_bind", [](media_chan_id d) { return media_bind(0x100, d); } },
	{ "media_getbind",
	  [](media_chan_id d) {
		  media_bind_param p = { 0, d };
		  int32_t ret = media_getbind(&p);
		  // The same rule from the destination's end: src must still be 0 after the refusal.
		  EXPECT_EQ(p, (media_bind_param{ 0, d })) << "record changed";
		  return ret;
	  } },
	{ "media_unbind_dst", media_unbind_dst },
};

using readiness_row = std::tuple<entry_point, not_ready>;

// Not a GraphTest, because that fixture reads setup from the parameter itself. Here the parameter
// is a tuple and setup sits in its second element, so the test body prepares the graph.
class Readiness : public LoadedTest,
		  public ::testing::WithParamInterface<readiness_row>
{
};

TEST_P(Readiness, NotReadyIsRefusedBeforeAnyEntry)
{
	const auto &[entry, row] = GetParam();
	register_full_graph();
	if (row.setup)
		row.setup();
	media_fake_log_clear();

	EXPECT_EQ(entry.call(row.id), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	// The host log was last cleared right after the module was loaded, so this also requires that
	// registering the graph and the row's setup logged nothing.
	EXPECT_EQ(masked_log(), "");
}

// A GoogleTest parameter name may hold only letters, digits and underscores, so other characters
// are replaced: "media_bind" with "width 0" gives media_bind_width_0. Names must also differ
// within one instantiation, so two descriptions may not differ in punctuation alone.
std::string readiness_name(const ::testing::TestParamInfo<readiness_row> &i)
{
	std::string name = std::string(std::get<0>(i.param).what) + "_" +
			   std::get<1>(i.param).what;
	for (char &c : name)
		if (!isalnum((unsigned char)c))
			c = '_';
	return name;
}

// Each of the 3 source entry points meets each of the 6 unready sources, which makes 18 tests. A
// new function that takes a source id needs only a row in source_entry_points to get all six.
INSTANTIATE_TEST_SUITE_P(
	Sources, Readiness,
	::testing::Combine(::testing::ValuesIn(source_entry_points),
			   ::testing::ValuesIn(sources_not_ready)),
	readiness_name);
// Here 4 entry points meet 9 unready destinations, 36 tests in all.
INSTANTIATE_TEST_SUITE_P(
	Destinations, Readiness,
	::testing::Combine(::testing::ValuesIn(destination_entry_points),
			   ::testing::ValuesIn(destinations_not_ready)),
	readiness_name);

/* ---- media_bind ------------------------------------------------------- */

/* Fields left out of a row: no setup, result 0, no calls, nothing
 * logged. */
struct bind_row {
	const char *what;
	void (*setup)() = nullptr;
	media_chan_id src = 0, dst = 0;
	int32_t ret = 0;
	// In the order expected, each call with the code its entry returns, so an entry preset to fail
	// must be listed with that code.
	media_fake_log_t calls = {};
	// Compared with the masked log, so "#" stands where the line number was.
	std::string log = {};
};

using MediaBind = GraphTest<bind_row>;

// Result, calls and log are judged together. A row without calls thus also demands that neither
// driver was asked, and a row without a log line that the request stayed silent.
TEST_P(MediaBind, ChecksThenCallsTheDriversInOrder)
{
	const bind_row &c = GetParam();
	EXPECT_EQ(media_bind(c.src, c.dst), c.ret);
	EXPECT_EQ(media_fake_log(), c.calls);
	EXPECT_EQ(masked_log(), c.log);
}

/* VPU channel 2 and the VOU belong to each other; the sizes are equal, so
 * only the pairing rule refuses.  No refusal calls an entry. */
const bind_row bind_refusals[] = {
	{ .what = "0 is no source",
	  .src = 0,
	  .dst = 0x100,
	  .ret = MEDIA_ERR_BAD_CHAN },
	{ .what = "0 is no destination",
	  .src = 0x100,
	  .dst = 0,
	  .ret = MEDIA_ERR_BAD_CHAN },
	{ .what = "vpu2 to an encoder",
	  .src = 0x102,
	  .dst = 0x100,
	  .ret = MEDIA_ERR_BIND_ILLEGAL },
	{ .what = "vpu2 to aux",
	  .src = 0x102,
	  .dst = 0x600,
	  .ret = MEDIA_ERR_BIND_ILLEGAL },
	{ .what = "vpu0 to the VOU",
	  .src = 0x100,
	  .dst = 0x500,
	  .ret = MEDIA_ERR_BIND_ILLEGAL },
	{ .what = "vpu3 to the VOU",
	  .src = 0x103,
	  .dst = 0x500,
	  .ret = MEDIA_ERR_BIND_ILLEGAL },
	{ .what = "pairing is judged before sizes",
	  .setup = [] { media_fake_register_dst(0x101, 320, 240); },
	  .src = 0x102,
	  .dst = 0x101,
	  .ret = MEDIA_ERR_BIND_ILLEGAL },
	{ .what = "sizes differ",
	  .setup = [] { media_fake_register_dst(0x101, 320, 240); },
	  .src = 0x100,
	  .dst = 0x101,
	  .ret = MEDIA_ERR_BIND_ILLEGAL,
	  .log = size_line(640, 480, 320, 240) },
	{ .what = "heights differ",
	  .setup = [] { media_fake_register_dst(0x107, 640, 240); },
	  .src = 0x103,
	  .dst = 0x107,
	  .ret = MEDIA_ERR_BIND_ILLEGAL,
	  .log = size_line(640, 480, 640, 240) },
	{ .what = "widths differ",
	  .setup = [] { media_fake_register_src(0x101, 720, 576); },
	  .src = 0x101,
	  .dst = 0x104,
	  .ret = MEDIA_ERR_BIND_ILLEGAL,
	  .log = size_line(720, 576, 640, 480) },
	{ .what = "VOU sizes differ",
	  .setup = [] { media_fake_register_dst(0x500, 720, 576); },
	  .src = 0x102,
	  .dst = 0x500,
	  .ret = MEDIA_ERR_BIND_ILLEGAL,
	  .log = size_line(640, 480, 720, 576) },
};

// Only the size rule logs, so the log tells which rule refused. In "pairing is judged before
// sizes" source 0x102 has 640x480 and encoder 0x101 has 320x240, so both rules would refuse; the
// expected log is empty, which shows that the pairing rule came first.
INSTANTIATE_TEST_SUITE_P(Refusals, MediaBind,
			 ::testing::ValuesIn(bind_refusals),
			 row_name<bind_row>);

// For an encoder or the VOU the destination's bind comes first, then the source's. If the
// destination refuses, the source is not asked. If the source refuses, the destination has already
// accepted and must be unbound again, and the source's code is returned. Any code but 0 is a
// refusal, positive ones included. The auxiliary destination is never called itself: the source's
// bind_aux does the whole job.
const bind_row bind_calls[] = {
	{ .what = "encoder, both accept",
	  .src = 0x100,
	  .dst = 0x101,
	  .calls = { dst_bind(0x100, 0x101), src_bind(0x100, 0x101) } },
	{ .what = "VOU, both accept",
	  .src = 0x102,
	  .dst = 0x500,
	  .calls = { dst_bind(0x102, 0x500), src_bind(0x102, 0x500) } },
	{ .what = "last encoder",
	  .src = 0x103,
	  .dst = 0x107,
	  .calls = { dst_bind(0x103, 0x107), src_bind(0x103, 0x107) } },
	/* The module keeps no binding: a repeated request reaches the
	 * drivers like any other, without a query first. */
	{ .what = "already bound",
	  .setup =
		  [] {
			  // Both ends already name each other, so a module that asked first would find the
			  // pair and could skip the bind.
			  media_fake_src_set_peer(0x100, media_fake_dst(0x101));
			  media_fake_dst_set_peer(0x101, media_fake_src(0x100));
		  },
	  .src = 0x100,
	  .dst = 0x101,
	  .calls = { dst_bind(0x100, 0x101), src_bind(0x100, 0x101) } },
	{ .what = "aux: only bind_aux",
	  .src = 0x101,
	  .dst = 0x600,
	  .calls = { src_bind_aux(0x101) } },
	{ .what = "aux: bind_aux's code returned",
	  .setup =
		  [] {
			  // No destination entry has run before bind_aux, so its refusal leaves nothing to
			  // roll back and only the one call is expected.
			  media_fake_set_result(0x101, MEDIA_FAKE_SRC_BIND_AUX,
						-33);
		  },
	  .src = 0x101,
	  .dst = 0x600,
	  .ret = -33,
	  .calls = { src_bind_aux(0x101, -33) } },
	{ .what = "aux: no size rule",
	  .setup = [] { media_fake_register_dst(0x600, 320, 240); },
	  .src = 0x103,
	  .dst = 0x600,
	  .calls = { src_bind_aux(0x103) } },
	{ .what = "destination refuses",
	  .setup =
		  [] { media_fake_set_result(0x101, MEDIA_FAKE_DST_BIND, -7); },
	  .src = 0x100,
	  .dst = 0x101,
	  .ret = -7,
	  .calls = { dst_bind(0x100, 0x101, -7) } },
	{ .what = "destination refuses with a positive code",
	  .setup = [] { media_fake_set_result(0x500, MEDIA_FAKE_DST_BIND, 5); },
	  .src = 0x102,
	  .dst = 0x500,
	  .ret = 5,
	  .calls = { dst_bind(0x102, 0x500, 5) } },
	{ .what = "source refuses: one roll-back",
	  .setup =
		  [] { media_fake_set_result(0x100, MEDIA_FAKE_SRC_BIND, -9); },
	  .src = 0x100,
	  .dst = 0x101,
	  .ret = -9,
	  .calls = { dst_bind(0x100, 0x101), src_bind(0x100, 0x101, -9),
		     dst_unbind(0x101) } },
	{ .what = "source refuses, roll-back fails too",
	  .setup =
		  [] {
			  // Two different codes show which one the caller gets: -9, the reason the bind
			  // failed, and not -4 from the roll-back. The failed roll-back is not tried again.
			  media_fake_set_result(0x100, MEDIA_FAKE_SRC_BIND, -9);
			  media_fake_set_result(0x101, MEDIA_FAKE_DST_UNBIND,
						-4);
		  },
	  .src = 0x100,
	  .dst = 0x101,
	  .ret = -9,
	  .calls = { dst_bind(0x100, 0x101), src_bind(0x100, 0x101, -9),
		     dst_unbind(0x101, -4) } },
	{ .what = "VOU: source refuses with a positive code",
	  .setup =
		  [] {
			  // The source's 3 counts as a refusal although it is positive, so it starts the
			  // roll-back and is returned; the 1 from the roll-back is dropped.
			  media_fake_set_result(0x102, MEDIA_FAKE_SRC_BIND, 3);
			  media_fake_set_result(0x500, MEDIA_FAKE_DST_UNBIND,
						1);
		  },
	  .src = 0x102,
	  .dst = 0x500,
	  .ret = 3,
	  .calls = { dst_bind(0x102, 0x500), src_bind(0x102, 0x500, 3),
		     dst_unbind(0x500, 1) } },
	/* A slot's table is its channel: what was registered under the id is
	 * what gets called. */
	{ .what = "tables come from the slots",
	  .setup =
		  [] {
			  // Slot 0x101 receives the table of fake source 0x103, and slot 0x102 that of fake
			  // destination 0x106. The request names the slots, but the expected calls name 0x103
			  // and 0x106, since the fake knows its channels by their tables.
			  media_src_register(0x101, media_fake_src(0x103), 640,
					     480);
			  media_dst_register(0x102, media_fake_dst(0x106), 640,
					     480);
		  },
	  .src = 0x101,
	  .dst = 0x102,
	  .calls = { dst_bind(0x103, 0x106), src_bind(0x103, 0x106) } },
};

INSTANTIATE_TEST_SUITE_P(Drivers, MediaBind, ::testing::ValuesIn(bind_calls),
			 row_name<bind_row>);

/* ---- media_getbind ---------------------------------------------------- */

struct getbind_row {
	const char *what;
	void (*setup)() = nullptr;
	// The end that is not 0 names the channel to ask, and the 0 marks the end to fill. The default
	// of two zeros is itself a refused query, so a row that expects an answer must set this.
	media_bind_param in = {};
	int32_t ret = 0;
	// The whole record after the call. In every row that fails it equals in.
	media_bind_param out = {};
	media_fake_log_t calls = {};
};

using MediaGetbind = GraphTest<getbind_row>;

// Only the driver at the given end is asked. It reports a table, not an id, so the module must
// search its slots for that table to answer.
TEST_P(MediaGetbind, AnswersFromEitherEnd)
{
	const getbind_row &c = GetParam();
	// The query writes its answer into the record, so it works on a copy of the constant row.
	media_bind_param p = c.in;
	EXPECT_EQ(media_getbind(&p), c.ret);
	EXPECT_EQ(p, c.out);
	EXPECT_EQ(media_fake_log(), c.calls);
	// Even a failing query is silent, unlike the one inside media_unbind_dst.
	EXPECT_EQ(host_log(), std::string());
}

// Once the driver has answered with 0 there are three outcomes. No peer is a success that leaves
// the other end 0; a peer table found in a slot gives that slot's id; a table in no slot gives
// MEDIA_ERR_FAILED. An error from the driver is passed on as it is.
const getbind_row getbind_rows[] = {
	{ .what = "neither end",
	  .in = { 0, 0 },
	  .ret = MEDIA_ERR_BAD_PARAM,
	  .out = { 0, 0 } },
	{ .what = "both ends",
	  .in = { 0x100, 0x101 },
	  .ret = MEDIA_ERR_BAD_PARAM,
	  .out = { 0x100, 0x101 } },
	/* Source end. */
	{ .what = "source driver fails",
	  .setup =
		  [] {
			  // The fake reports a valid peer and fails all the same. If the module used the peer
			  // in spite of the -7, the record would come back as { 0x101, 0x103 }.
			  media_fake_set_result(0x101, MEDIA_FAKE_SRC_GETBIND,
						-7);
			  media_fake_src_set_peer(0x101, media_fake_dst(0x103));
			  media_fake_src_set_fill(0x101,
						  MEDIA_FAKE_FILL_ALWAYS);
		  },
	  .in = { 0x101, 0 },
	  .ret = -7,
	  .out = { 0x101, 0 },
	  .calls = { src_getbind(0x101, -7) } },
	{ .what = "source bound to nothing",
	  .in = { 0x100, 0 },
	  .out = { 0x100, 0 },
	  .calls = { src_getbind(0x100) } },
	{ .what = "source bound to an encoder",
	  .setup =
		  [] { media_fake_src_set_peer(0x100, media_fake_dst(0x103)); },
	  .in = { 0x100, 0 },
	  .out = { 0x100, 0x103 },
	  .calls = { src_getbind(0x100) } },
	{ .what = "source bound to the VOU",
	  .setup =
		  [] { media_fake_src_set_peer(0x102, media_fake_dst(0x500)); },
	  .in = { 0x102, 0 },
	  .out = { 0x102, 0x500 },
	  .calls = { src_getbind(0x102) } },
	{ .what = "source bound to aux",
	  .setup =
		  [] { media_fake_src_set_peer(0x103, media_fake_dst(0x600)); },
	  .in = { 0x103, 0 },
	  .out = { 0x103, 0x600 },
	  .calls = { src_getbind(0x103) } },
	/* The peer is found by its table alone, ready or not. */
	{ .what = "peer encoder with width 0",
	  .setup =
		  [] {
			  // Encoder 0x104 could not be bound at width 0, but its table is still in its slot,
			  // so the search finds it.
			  media_fake_register_dst(0x104, 0, 480);
			  media_fake_src_set_peer(0x100, media_fake_dst(0x104));
		  },
	  .in = { 0x100, 0 },
	  .out = { 0x100, 0x104 },
	  .calls = { src_getbind(0x100) } },
	{ .what = "peer encoder unregistered meanwhile",
	  .setup =
		  [] {
			  // Here the slot no longer holds the table. The result must be an error, because
			  // success with dst 0 would read as bound to nothing.
			  media_dst_unregister(0x105);
			  media_fake_src_set_peer(0x100, media_fake_dst(0x105));
		  },
	  .in = { 0x100, 0 },
	  .ret = MEDIA_ERR_FAILED,
	  .out = { 0x100, 0 },
	  .calls = { src_getbind(0x100) } },
	{ .what = "peer table in no slot",
	  .setup = [] { media_fake_src_set_peer(0x101, &stray_dst); },
	  .in = { 0x101, 0 },
	  .ret = MEDIA_ERR_FAILED,
	  .out = { 0x101, 0 },
	  .calls = { src_getbind(0x101) } },
	{ .what = "shared table: lower encoder slot",
	  .setup =
		  [] {
			  // Slots 0x102 and 0x106 now hold the same table, so the pointer alone cannot tell
			  // them apart; the search from the lowest slot up answers 0x102.
			  media_dst_register(0x102, media_fake_dst(0x106), 640,
					     480);
			  media_fake_src_set_peer(0x100, media_fake_dst(0x106));
		  },
	  .in = { 0x100, 0 },
	  .out = { 0x100, 0x102 },
	  .calls = { src_getbind(0x100) } },
	{ .what = "shared table: encoder slot before the VOU",
	  .setup =
		  [] {
			  // 0x107 is the last encoder slot, so finding the VOU's table there shows that all
			  // encoder slots are searched before the VOU's.
			  media_dst_register(0x107, media_fake_dst(0x500), 640,
					     480);
			  media_fake_src_set_peer(0x102, media_fake_dst(0x500));
		  },
	  .in = { 0x102, 0 },
	  .out = { 0x102, 0x107 },
	  .calls = { src_getbind(0x102) } },
	{ .what = "shared table: VOU slot before aux",
	  .setup =
		  [] {
			  // Aux's table now sits in the VOU's slot as well as its own. The answer 0x500
			  // completes the search order: encoders, VOU, aux.
			  media_dst_register(0x500, media_fake_dst(0x600), 640,
					     480);
			  media_fake_src_set_peer(0x101, media_fake_dst(0x600));
		  },
	  .in = { 0x101, 0 },
	  .out = { 0x101, 0x500 },
	  .calls = { src_getbind(0x101) } },
	/* Destination end. */
	{ .what = "destination driver fails",
	  .setup =
		  [] {
			  // The failing query from the other end: source 0x101 is filled in beside the -7 and
			  // must not reach the record's src.
			  media_fake_set_result(0x102, MEDIA_FAKE_DST_GETBIND,
						-7);
			  media_fake_dst_set_peer(0x102, media_fake_src(0x101));
			  media_fake_dst_set_fill(0x102,
						  MEDIA_FAKE_FILL_ALWAYS);
		  },
	  .in = { 0, 0x102 },
	  .ret = -7,
	  .out = { 0, 0x102 },
	  .calls = { dst_getbind(0x102, -7) } },
	{ .what = "destination bound to nothing",
	  .in = { 0, 0x101 },
	  .out = { 0, 0x101 },
	  .calls = { dst_getbind(0x101) } },
	{ .what = "encoder bound",
	  .setup =
		  [] { media_fake_dst_set_peer(0x107, media_fake_src(0x103)); },
	  .in = { 0, 0x107 },
	  .out = { 0x103, 0x107 },
	  .calls = { dst_getbind(0x107) } },
	{ .what = "VOU bound",
	  .setup =
		  [] { media_fake_dst_set_peer(0x500, media_fake_src(0x102)); },
	  .in = { 0, 0x500 },
	  .out = { 0x102, 0x500 },
	  .calls = { dst_getbind(0x500) } },
	{ .what = "aux at 0x0 bound",
	  .setup =
		  [] { media_fake_dst_set_peer(0x600, media_fake_src(0x100)); },
	  .in = { 0, 0x600 },
	  .out = { 0x100, 0x600 },
	  .calls = { dst_getbind(0x600) } },
	{ .what = "peer source with width 0",
	  .setup =
		  [] {
			  // An incomplete source may not be named in a request, yet it can still be given as
			  // an answer, since its slot keeps the table.
			  media_fake_register_src(0x101, 0, 480);
			  media_fake_dst_set_peer(0x100, media_fake_src(0x101));
		  },
	  .in = { 0, 0x100 },
	  .out = { 0x101, 0x100 },
	  .calls = { dst_getbind(0x100) } },
	{ .what = "peer source unregistered meanwhile",
	  .setup =
		  [] {
			  // Unregistering empties the slot, so the same kind of pointer that was found at
			  // width 0 now leads to MEDIA_ERR_FAILED.
			  media_src_unregister(0x102);
			  media_fake_dst_set_peer(0x100, media_fake_src(0x102));
		  },
	  .in = { 0, 0x100 },
	  .ret = MEDIA_ERR_FAILED,
	  .out = { 0, 0x100 },
	  .calls = { dst_getbind(0x100) } },
	{ .what = "peer source table in no slot",
	  .setup = [] { media_fake_dst_set_peer(0x100, &stray_src); },
	  .in = { 0, 0x100 },
	  .ret = MEDIA_ERR_FAILED,
	  .out = { 0, 0x100 },
	  .calls = { dst_getbind(0x100) } },
	{ .what = "shared source table: lower slot",
	  .setup =
		  [] {
			  // Source slots 0x101 and 0x103 share one table, and the lower one is answered, as
			  // with encoders.
			  media_src_register(0x101, media_fake_src(0x103), 640,
					     480);
			  media_fake_dst_set_peer(0x104, media_fake_src(0x103));
		  },
	  .in = { 0, 0x104 },
	  .out = { 0x101, 0x104 },
	  .calls = { dst_getbind(0x104) } },
};

INSTANTIATE_TEST_SUITE_P(Queries, MediaGetbind,
			 ::testing::ValuesIn(getbind_rows),
			 row_name<getbind_row>);

/* ---- media_unbind and media_unbind_dst -------------------------------- */

struct unbind_row {
	const char *what;
	void (*setup)() = nullptr;
	// A source id in the rows of MediaUnbind, a destination id in those of MediaUnbindDst.
	media_chan_id id = 0;
	int32_t ret = 0;
	media_fake_log_t calls = {};
	std::string log = {};
};

using MediaUnbind = GraphTest<unbind_row>;
using MediaUnbindDst = GraphTest<unbind_row>;

// The module keeps no binding that it could consult, so each ready source gets exactly one unbind
// call, and whether there was anything to undo is left to its driver.
TEST_P(MediaUnbind, CallsTheSourceWhetherBoundOrNot)
{
	const unbind_row &c = GetParam();
	EXPECT_EQ(media_unbind(c.id), c.ret);
	EXPECT_EQ(media_fake_log(), c.calls);
	EXPECT_EQ(masked_log(), c.log);
}

const unbind_row unbind_rows[] = {
	{ .what = "0 is no source", .id = 0, .ret = MEDIA_ERR_BAD_CHAN },
	{ .what = "bound to nothing",
	  .id = 0x101,
	  .calls = { src_unbind(0x101) } },
	{ .what = "bound: no query, no destination entry",
	  .setup =
		  [] {
			  // With the pair known at both ends, a query or a call to the destination's unbind
			  // would show up as an extra entry in the log.
			  media_fake_src_set_peer(0x103, media_fake_dst(0x105));
			  media_fake_dst_set_peer(0x105, media_fake_src(0x103));
		  },
	  .id = 0x103,
	  .calls = { src_unbind(0x103) } },
	{ .what = "the source's result is ignored",
	  .setup =
		  [] {
			  // The -3 appears in the logged call while the row's ret stays 0: the caller is not
			  // told that the driver's unbind failed.
			  media_fake_set_result(0x100, MEDIA_FAKE_SRC_UNBIND,
						-3);
		  },
	  .id = 0x100,
	  .calls = { src_unbind(0x100, -3) } },
};

INSTANTIATE_TEST_SUITE_P(Sources, MediaUnbind, ::testing::ValuesIn(unbind_rows),
			 row_name<unbind_row>);

// The work takes two steps: the destination's getbind names a source table, then the unbind of
// that source is called. The destination's own unbind entry is not used. A failed query, or one
// that names no source, ends the work after the first step.
TEST_P(MediaUnbindDst, DetachesWhateverSourceTheDestinationNames)
{
	const unbind_row &c = GetParam();
	EXPECT_EQ(media_unbind_dst(c.id), c.ret);
	EXPECT_EQ(media_fake_log(), c.calls);
	EXPECT_EQ(masked_log(), c.log);
}

// Only a failed query is logged, with its code in brackets: -7 when the driver refused, -501,
// which is MEDIA_ERR_FAILED, when the source's table is in no slot. Unlike the size line, this
// text ends without a newline.
const unbind_row unbind_dst_rows[] = {
	{ .what = "0 is no destination", .id = 0, .ret = MEDIA_ERR_BAD_CHAN },
	{ .what = "query fails",
	  .setup =
		  [] {
			  // Source 0x101 is filled in although the query fails, so acting on it would add an
			  // unbind call that the row does not list.
			  media_fake_set_result(0x102, MEDIA_FAKE_DST_GETBIND,
						-7);
			  media_fake_dst_set_peer(0x102, media_fake_src(0x101));
			  media_fake_dst_set_fill(0x102,
						  MEDIA_FAKE_FILL_ALWAYS);
		  },
	  .id = 0x102,
	  .ret = -7,
	  .calls = { dst_getbind(0x102, -7) },
	  .log = "<7>media_unbind_dst #: GET BIND FAIL[-7]" },
	{ .what = "query names a source in no slot",
	  .setup = [] { media_fake_dst_set_peer(0x102, &stray_src); },
	  .id = 0x102,
	  .ret = MEDIA_ERR_FAILED,
	  .calls = { dst_getbind(0x102) },
	  .log = "<7>media_unbind_dst #: GET BIND FAIL[-501]" },
	{ .what = "no source bound",
	  .id = 0x102,
	  .calls = { dst_getbind(0x102) } },
	{ .what = "encoder bound",
	  .setup =
		  [] { media_fake_dst_set_peer(0x102, media_fake_src(0x101)); },
	  .id = 0x102,
	  .calls = { dst_getbind(0x102), src_unbind(0x101) } },
	{ .what = "the source's result is ignored",
	  .setup =
		  [] {
			  // The two steps treat errors differently: a code from getbind is returned, while
			  // this -3 from the source's unbind is dropped and the result is 0.
			  media_fake_dst_set_peer(0x500, media_fake_src(0x102));
			  media_fake_set_result(0x102, MEDIA_FAKE_SRC_UNBIND,
						-3);
		  },
	  .id = 0x500,
	  .calls = { dst_getbind(0x500), src_unbind(0x102, -3) } },
	{ .what = "aux at 0x0 bound",
	  .setup =
		  [] { media_fake_dst_set_peer(0x600, media_fake_src(0x103)); },
	  .id = 0x600,
	  .calls = { dst_getbind(0x600), src_unbind(0x103) } },
	/* The slot's table is called, the one the query named. */
	{ .what = "shared source table",
	  .setup =
		  [] {
			  // Slots 0x100 and 0x102 both hold the table of fake source 0x102. The search stops
			  // at 0x100, and calling that slot's table is logged under 0x102, the channel the
			  // table belongs to.
			  media_src_register(0x100, media_fake_src(0x102), 640,
					     480);
			  media_fake_dst_set_peer(0x106, media_fake_src(0x102));
		  },
	  .id = 0x106,
	  .calls = { dst_getbind(0x106), src_unbind(0x102) } },
};

INSTANTIATE_TEST_SUITE_P(Destinations, MediaUnbindDst,
			 ::testing::ValuesIn(unbind_dst_rows),
			 row_name<unbind_row>);

// For sequences that do not fit a table row. The module is loaded but has no channels yet, so a
// test that needs the graph registers it itself.
class Binding : public LoadedTest
{
};

/* A bound source whose driver registers it again with width 0 can no
 * longer be named as a source, but its destination can still detach it. */
TEST_F(Binding, IncompleteSourceIsDetachedFromItsDestination)
{
	register_full_graph();
	// No peer is preset here: the fake has to remember this bind, because its getbind must name
	// 0x101 further down.
	ASSERT_EQ(media_bind(0x101, 0x103), 0);
	// Registering again changes the size but leaves the same table in the slot, which is what lets
	// the destination's query find the source later.
	ASSERT_EQ(media_fake_register_src(0x101, 0, 480), 0);
	media_fake_log_clear();

	EXPECT_EQ(media_unbind(0x101), MEDIA_ERR_BAD_CHAN);
	media_bind_param p = { 0x101, 0 };
	EXPECT_EQ(media_getbind(&p), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(p, (media_bind_param{ 0x101, 0 }));
	// Speaks for both refusals above: neither may reach the source's driver.
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});

	// Destination 0x103 is still ready, and its source is looked up by table alone, so the detour
	// through the destination reaches a source that media_unbind refused.
	EXPECT_EQ(media_unbind_dst(0x103), 0);
	EXPECT_EQ(media_fake_log(),
		  (media_fake_log_t{ dst_getbind(0x103), src_unbind(0x101) }));
	EXPECT_EQ(host_log(), std::string());
}

/* Opening the control device forgets the tables but tells no driver, so
 * the drivers' bindings outlive the module's knowledge of them. */
TEST_F(Binding, OpeningTheDeviceForgetsTheChannelsNotTheBindings)
{
	register_full_graph();
	// The bind has to come before the open, since afterwards neither channel is registered and the
	// request would be refused.
	ASSERT_EQ(media_bind(0x100, 0x101), 0);
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	// Drops the two calls of the bind, so that the empty log expected below is about the requests
	// made after the open.
	media_fake_log_clear();

	media_bind_param from_src = { 0x100, 0 };
	media_bind_param from_dst = { 0, 0x101 };
	// Both channels were ready until the open, so a refusal here shows that their slots were
	// cleared. Each kind of request is tried once, the query from both ends.
	EXPECT_EQ(media_getbind(&from_src), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_getbind(&from_dst), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_unbind(0x100), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_unbind_dst(0x101), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_bind(0x100, 0x101), MEDIA_ERR_BAD_CHAN);
	// None of the five refused requests reached a driver, so the fake's two ends remain bound to
	// each other.
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_EQ(host_close(fd), 0);
}

// Uses no fixture, as it asks only about symbol names and needs no registered channel.
TEST(BindingExports, OnlyTheQueriesAndUnbindsAreExported)
{
	for (const char *name :
	     { "media_getbind", "media_unbind", "media_unbind_dst" })
		EXPECT_EQ(host_symbol_exported(name), 1) << name;
	/* Binding is for the control device alone. */
	EXPECT_EQ(host_symbol_exported("media_bind"), 0);
	// This file calls both functions directly, so being able to link to them here does not mean
	// that they are exported to other modules.
	EXPECT_EQ(host_symbol_exported("check_dst_chan"), 0);
}

} /* namespace */
