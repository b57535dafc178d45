/*
 * The software PTS on the timeline: every value media_process hands out
 * or is set to is a point of the "software pts" counter, beside the
 * "pts counter" register's track, at the moment it was given; the probe
 * that records them is registered only while a recording runs.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "media_manage/media_manage.h"
#include "media_manage/media_pts_trace.h"
#include "support/host_fixture.h"
#include "support/trace_json.h"

namespace
{

using namespace trace_json;

/* One step of a scripted run: the kit moves the counter, or a driver
 * sets, reads or converts through the module. */
struct pts_op {
	enum kind { COUNTER, SET, READ, TO_HW, FROM_HW } op;
	uint64_t arg;
};

struct pts_trace_case {
	const char *what;
	std::vector<pts_op> ops;
	/* The pts tracks' points: "@µs from the start track=value". */
	std::vector<std::string> points;
};

const pts_trace_case pts_trace_cases[] = {
	{ "ReadsCarryTheCounterOnAcrossItsWrap",
	  { { pts_op::COUNTER, 0x12345678 },
	    { pts_op::READ, 0 },
	    { pts_op::COUNTER, 0x00000010 },
	    { pts_op::READ, 0 } },
	  { "@0 pts counter=305419896", "@1 software pts=305419896",
	    "@2 pts counter=16", "@3 software pts=4294967312" } },
	{ "SetThenTicksAcrossTheLowWordWrap",
	  { { pts_op::COUNTER, 0xFFFFFFF0 },
	    { pts_op::SET, 0x00000002FFFFFF00 },
	    { pts_op::COUNTER, 0x00000010 },
	    { pts_op::READ, 0 },
	    { pts_op::COUNTER, 0x000000F0 },
	    { pts_op::READ, 0 } },
	  { "@0 pts counter=4294967280", "@1 software pts=12884901632",
	    "@2 pts counter=16", "@3 software pts=12884901664",
	    "@4 pts counter=240", "@5 software pts=12884901888" } },
	/* A read at the counter of the set gives the set value again, and
	 * a set backwards is a point lower down, not a wrap. */
	{ "SetBackwardsIsAPointLowerDown",
	  { { pts_op::COUNTER, 0xDEADBEEF },
	    { pts_op::SET, 0x123456789ABCDEF0 },
	    { pts_op::READ, 0 },
	    { pts_op::SET, 0 },
	    { pts_op::READ, 0 } },
	  { "@0 pts counter=3735928559", "@1 software pts=1311768467463790320",
	    "@2 software pts=1311768467463790320", "@3 software pts=0",
	    "@4 software pts=0" } },
	/* The conversions read the time base: each is a point at now. */
	{ "ConversionsArePointsAtNow",
	  { { pts_op::COUNTER, 0x00001000 },
	    { pts_op::SET, 0x0000000700000000 },
	    { pts_op::COUNTER, 0x00001010 },
	    { pts_op::TO_HW, 0x0000000700000100 },
	    { pts_op::FROM_HW, 0x00001008 } },
	  { "@0 pts counter=4096", "@1 software pts=30064771072",
	    "@2 pts counter=4112", "@3 software pts=30064771088",
	    "@4 software pts=30064771088" } },
};

class PtsTrace : public LoadedTableTest<pts_trace_case>
{
protected:
	std::string path;

	void SetUp() override
	{
		LoadedTableTest::SetUp();
		path = new_trace_file("/tmp/media_trace_pts_XXXXXX");
		ASSERT_FALSE(path.empty());
	}
	void TearDown() override
	{
		host_trace_stop();
		unlink(path.c_str());
		LoadedTableTest::TearDown();
	}
};

/* The counter events of the pts tracks, in the file's order. */
std::vector<std::string> pts_points(const json &doc, double origin)
{
	std::vector<std::string> points;
	for (const json &e : doc["traceEvents"].items) {
		if (e["ph"].text != "C" || e["cat"].text != "pts")
			continue;
		points.push_back(
			"@" + std::to_string((long)(e["ts"].num() - origin)) +
			" " + e["name"].text + "=" + e["args"]["value"].text);
	}
	return points;
}

/* On the fixed clock each reading moves one microsecond: a kit set puts
 * the register's new value on its track where it happens, and each value
 * the module gives follows at the next microsecond. */
TEST_P(PtsTrace, Points)
{
	const pts_trace_case &c = GetParam();
	host_time_set(100, 0);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	for (const pts_op &op : c.ops) {
		switch (op.op) {
		case pts_op::COUNTER:
			host_pts_counter_set((uint32_t)op.arg);
			break;
		case pts_op::SET:
			EXPECT_EQ(set_pts_soft64(op.arg), 0);
			break;
		case pts_op::READ:
			get_pts_soft64();
			break;
		case pts_op::TO_HW:
			get_pts_hw32_from_soft64(op.arg);
			break;
		case pts_op::FROM_HW:
			get_pts_soft64_from_hw32((uint32_t)op.arg);
			break;
		}
	}
	ASSERT_EQ(host_trace_stop(), 0);
	json doc;
	std::string text = slurp(path);
	ASSERT_TRUE(json_reader(text).read(&doc)) << text;
	expect_viewer_fields(doc);
	EXPECT_EQ(pts_points(doc, 100e6), c.points);
}

INSTANTIATE_TEST_SUITE_P(Runs, PtsTrace, ::testing::ValuesIn(pts_trace_cases),
			 row_name<pts_trace_case>);

/* The probes the module's tracepoint calls, after a pass through it: a
 * pass joins it to its name's probes. */
int probes_after_a_pass()
{
	get_pts_soft64();
	if (!jump_label_enabled(&__tracepoint_media_pts.key))
		return 0;
	int n = 0;
	for (const tracepoint_func *f =
		     tracepoint_funcs(&__tracepoint_media_pts);
	     f && f->func; f++)
		n++;
	return n;
}

class PtsTrack : public LoadedTest
{
protected:
	std::string path;

	void SetUp() override
	{
		LoadedTest::SetUp();
		path = new_trace_file("/tmp/media_trace_pts_XXXXXX");
		ASSERT_FALSE(path.empty());
	}
	void TearDown() override
	{
		host_trace_stop();
		unlink(path.c_str());
		LoadedTest::TearDown();
	}
};

/* Recording off, the tracepoint has no probe (its key is off: one load
 * and a branch); a start that fails registers none, a second start no
 * second one, and the stop takes it away; reads after it add nothing to
 * the file. */
TEST_F(PtsTrack, ProbeOnlyWhileRecording)
{
	EXPECT_EQ(probes_after_a_pass(), 0);
	EXPECT_EQ(host_trace_start("/nonexistent/dir/trace.json"), -ENOENT);
	EXPECT_EQ(probes_after_a_pass(), 0);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	EXPECT_EQ(probes_after_a_pass(), 1);
	EXPECT_EQ(host_trace_start(path.c_str()), -EBUSY);
	EXPECT_EQ(probes_after_a_pass(), 1);
	ASSERT_EQ(host_trace_stop(), 0);
	EXPECT_EQ(probes_after_a_pass(), 0);
	EXPECT_EQ(host_trace_stop(), -ENOENT);
	EXPECT_EQ(probes_after_a_pass(), 0);

	const std::string before = slurp(path);
	host_pts_counter_set(0x42);
	EXPECT_EQ(set_pts_soft64(0x100000000ull), 0);
	get_pts_soft64();
	EXPECT_EQ(slurp(path), before);
}

/* A running counter moves with no set to record it: each value the module
 * gives has the register's value it came from on the counter's track at
 * or before it, however the writer's samples fall. */
TEST_F(PtsTrack, RunningCounterBesideEachValue)
{
	host_time_set(100, 0);
	host_pts_counter_set(0xFFFFFF00);
	host_pts_counter_run(1);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	std::vector<uint64_t> given;
	for (int i = 0; i < 6; i++) {
		host_time_advance(1000000); /* 90 ticks at 90 kHz */
		given.push_back(get_pts_soft64());
	}
	ASSERT_EQ(host_trace_stop(), 0);
	host_pts_counter_run(0);
	json doc;
	std::string text = slurp(path);
	ASSERT_TRUE(json_reader(text).read(&doc)) << text;

	/* Each track's points by time: rings are written a thread at a
	 * time, not in time order. */
	std::map<double, long long> counter, soft;
	for (const json &e : doc["traceEvents"].items) {
		if (e["ph"].text != "C" || e["cat"].text != "pts")
			continue;
		long long v = atoll(e["args"]["value"].text.c_str());
		(e["name"].text == "pts counter" ? counter
						 : soft)[e["ts"].num()] = v;
	}
	ASSERT_EQ(soft.size(), given.size());
	size_t i = 0;
	for (const auto &[ts, v] : soft) {
		SCOPED_TRACE(i);
		EXPECT_EQ((uint64_t)v, given[i]);
		/* The wrap after the second read is carried on. */
		EXPECT_EQ(given[i], 0xFFFFFF00ull + 90 * (i + 1));
		auto at = counter.upper_bound(ts);
		ASSERT_NE(at, counter.begin());
		EXPECT_EQ((uint32_t)std::prev(at)->second, (uint32_t)given[i]);
		i++;
	}
}

} /* namespace */
