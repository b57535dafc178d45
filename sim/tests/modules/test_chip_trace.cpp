/*
 * The frame encoder driver's run recorded on virtual time: a frame
 * queued, its interrupt, the work item that handler schedules and the
 * reader it wakes, each on its own track, nested and ordered as the run
 * made them, with the arrows from a raise to its handler, from a queueing
 * to the work it started and from a waker to the sleeper it woke.
 */
#include <gtest/gtest.h>

#include <media_host.h>
#include <media_process.h>
#include <media_process_testing.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "example_chip.h"
#include "support/trace_json.h"

extern "C" const struct host_reg_model media_host_model;

namespace
{

using namespace trace_json;

const uint32_t regs = 0xe0400000;
const unsigned line = 50;

class ChipTrace : public ::testing::Test
{
protected:
	void SetUp() override
	{
		host_reset();
		media_fake_reset();
		ASSERT_TRUE(host_time_is_virtual());
		ASSERT_EQ(host_module_load(), 0);
		ASSERT_EQ(host_insmod(EXAMPLE_CHIP_KO, nullptr), 0)
			<< host_log();
		struct host_device d = {};
		d.name = "example_chip";
		d.id = -1;
		d.mem_count = 1;
		d.mem[0] = { regs, 0x1000, nullptr, &media_host_model,
			     nullptr };
		d.irq_count = 1;
		d.irq[0] = { line, nullptr };
		ASSERT_EQ(host_device_add(&d), 0);
		fd = host_open("/dev/example_chip");
		ASSERT_GE(fd, 0) << host_log();
		path = new_trace_file("/tmp/media_chip_trace_XXXXXX");
		ASSERT_FALSE(path.empty());
	}

	void TearDown() override
	{
		host_trace_stop();
		if (fd >= 0)
			host_close(fd);
		EXPECT_EQ(host_rmmod("example_chip"), 0);
		host_device_remove("example_chip", -1);
		host_reset();
		unlink(path.c_str());
	}

	int fd = -1;
	std::string path;
};

/* An event of the file, with its track's name. */
struct event {
	std::string ph, what, track, text;
	double ts = 0, end = 0;
	std::string id;
	std::map<std::string, std::string> args;
};

std::vector<event> events_of(const json &doc)
{
	std::map<std::string, std::string> names;
	for (const json &e : doc["traceEvents"].items)
		if (e["name"].text == "thread_name")
			names[e["tid"].text] = e["args"]["name"].text;
	std::vector<event> out;
	for (const json &e : doc["traceEvents"].items) {
		if (e["ph"].text == "M")
			continue;
		event v;
		v.ph = e["ph"].text;
		v.what = e["cat"].text + ":" + e["name"].text;
		v.track = names[e["tid"].text];
		v.ts = e["ts"].num();
		v.end = v.ts + e["dur"].num();
		v.id = e["id"].text;
		for (const auto &[k, a] : e["args"].fields)
			v.args[k] = a.text;
		out.push_back(v);
	}
	std::stable_sort(
		out.begin(), out.end(),
		[](const event &a, const event &b) { return a.ts < b.ts; });
	return out;
}

/* A track's events in time order, "X cat:name" each.  Lock waits are
 * left out: a woken reader may or may not find the waker still holding
 * the queue's lock, as the threads happen to run. */
std::vector<std::string> track(const std::vector<event> &all,
			       const std::string &name)
{
	std::vector<std::string> out;
	for (const event &e : all)
		if (e.track == name && e.what.rfind("lock:", 0) != 0)
			out.push_back(e.ph + " " + e.what);
	return out;
}

/* The innermost slice of e's track that holds e's moment. */
const event *enclosing(const std::vector<event> &all, const event &e)
{
	const event *best = nullptr;
	for (const event &s : all)
		if (s.ph == "X" && &s != &e && s.track == e.track &&
		    s.ts <= e.ts && e.ts <= s.end &&
		    (!best || s.end - s.ts < best->end - best->ts))
			best = &s;
	return best;
}

const event &only(const std::vector<event> &all, const std::string &ph,
		  const std::string &what, unsigned nth = 0)
{
	static const event none;
	for (const event &e : all)
		if (e.ph == ph && e.what == what && nth-- == 0)
			return e;
	ADD_FAILURE() << "no " << ph << " " << what;
	return none;
}

/* An arrow: its start and its end, the slices they are bound to. */
struct arrow {
	std::string from, to; /* "track cat:name" of each end's slice */
	double start = 0, end = 0;
};

std::vector<arrow> arrows(const std::vector<event> &all,
			  const std::string &what)
{
	std::vector<arrow> out;
	for (const event &s : all) {
		if (s.ph != "s" || s.what != what)
			continue;
		for (const event &f : all) {
			if (f.ph != "f" || f.what != what || f.id != s.id ||
			    f.ts < s.ts)
				continue;
			const event *a = enclosing(all, s),
				    *b = enclosing(all, f);
			out.push_back({ a ? a->track + " " + a->what : "none",
					b ? b->track + " " + b->what : "none",
					s.ts, f.ts });
			break;
		}
	}
	return out;
}

/* A frame queued; a blocking read sleeps until its interrupt; then the
 * machine runs what the handler scheduled.  On the fixed clock. */
TEST_F(ChipTrace, FrameInterruptWorkAndWokenReader)
{
	host_time_set(100, 0);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	struct exchip_job job = { 7, 1000 };
	ASSERT_EQ(host_ioctl(fd, EXCHIP_IOC_QUEUE, (unsigned long)&job), 0);
	struct exchip_frame f[2];
	ASSERT_EQ(host_read(fd, f, sizeof(f)), (long)sizeof(f[0]));
	host_time_advance(0); /* the work the handler queued runs */
	ASSERT_EQ(host_trace_stop(), 0);
	json doc;
	const std::string text = slurp(path);
	ASSERT_TRUE(json_reader(text).read(&doc)) << text;
	expect_viewer_fields(doc);
	const std::vector<event> all = events_of(doc);
	const std::string program = "test_chip_trace";

	/* Each track's events, in order. */
	EXPECT_EQ(
		track(all, program),
		(std::vector<std::string>{ "X kit:host_ioctl", "X driver:ioctl",
					   "X work:queue work", "s work:queued",
					   "X kit:host_read", "X driver:read",
					   "X wait:sleep", "f wait:wake" }))
		<< text;
	EXPECT_EQ(track(all, "kworker/0:1"),
		  (std::vector<std::string>{ "X work:work", "f work:queued",
					     "i timer:armed", "X work:work",
					     "f work:queued" }))
		<< text;
	EXPECT_EQ(track(all, "clock"),
		  (std::vector<std::string>{ "X irq:raise", "s irq:raise" }))
		<< text;
	EXPECT_EQ(track(all, "ksoftirqd/0"),
		  (std::vector<std::string>{
			  "X irq:irq", "f irq:raise", "i timer:deleted",
			  "X work:queue work", "s work:queued",
			  "X wait:wake-up", "s wait:wake" }))
		<< text;

	/* Nesting: each slice inside the one that made it. */
	struct nest {
		const char *ph, *what;
		unsigned nth;
		const char *inside;
	};
	const nest nests[] = {
		{ "X", "driver:ioctl", 0, "kit:host_ioctl" },
		{ "X", "work:queue work", 0, "driver:ioctl" },
		{ "X", "driver:read", 0, "kit:host_read" },
		{ "X", "wait:sleep", 0, "driver:read" },
		{ "i", "timer:armed", 0, "work:work" },
		{ "i", "timer:deleted", 0, "irq:irq" },
		{ "X", "work:queue work", 1, "irq:irq" },
		{ "X", "wait:wake-up", 0, "irq:irq" },
	};
	for (const nest &n : nests) {
		SCOPED_TRACE(std::string(n.what) + " #" +
			     std::to_string(n.nth));
		const event *in =
			enclosing(all, only(all, n.ph, n.what, n.nth));
		ASSERT_NE(in, nullptr);
		EXPECT_EQ(in->what, n.inside);
	}

	/* The arrows: from the queueing to the work it started, from the
	 * raise to the handler, from the handler's wake-up to the sleep it
	 * ended. */
	auto ends = [](const std::vector<arrow> &v) {
		std::vector<std::string> out;
		for (const arrow &a : v)
			out.push_back(a.from + " -> " + a.to);
		return out;
	};
	EXPECT_EQ(ends(arrows(all, "work:queued")),
		  (std::vector<std::string>{
			  program + " work:queue work -> kworker/0:1 work:work",
			  "ksoftirqd/0 work:queue work -> kworker/0:1 "
			  "work:work" }));
	EXPECT_EQ(ends(arrows(all, "irq:raise")),
		  (std::vector<std::string>{
			  "clock irq:raise -> ksoftirqd/0 irq:irq" }));
	EXPECT_EQ(ends(arrows(all, "wait:wake")),
		  (std::vector<std::string>{ "ksoftirqd/0 wait:wake-up -> " +
					     program + " wait:sleep" }));

	/* The order across tracks: the frame started (the work's register
	 * writes) before its raise, the handler after the raise, the reader
	 * woken after the handler took the result. */
	const event &start = only(all, "X", "work:work");
	const event &raise = only(all, "X", "irq:raise");
	const event &irq = only(all, "X", "irq:irq");
	const event &sleep = only(all, "X", "wait:sleep");
	EXPECT_LT(start.end, raise.ts);
	EXPECT_LT(raise.ts, irq.ts);
	EXPECT_LT(sleep.ts, raise.ts);
	EXPECT_GT(sleep.end, irq.ts);
	EXPECT_EQ(irq.args.at("line"), std::to_string(line));
	EXPECT_EQ(irq.args.at("result"), "1"); /* IRQ_HANDLED */
	EXPECT_EQ(start.args.at("text"), "exchip_start_next");
	EXPECT_EQ(irq.args.at("text"), "example_chip");
	/* The wake-up names the reader's thread. */
	EXPECT_EQ(only(all, "X", "wait:wake-up").args.at("woken"),
		  std::to_string(getpid()));
	/* The register writes that started the frame, on the block's
	 * track, inside the work's time. */
	std::vector<std::string> writes;
	for (const event &e : all)
		if (e.track == "example_chip" && e.ts > start.ts &&
		    e.ts < start.end)
			writes.push_back(e.what + " " + e.args.at("offset") +
					 "=" + e.args.at("value"));
	EXPECT_EQ(writes, (std::vector<std::string>{
				  "mmio:write 16=7", "mmio:write 20=1000",
				  "mmio:write 12=2", "mmio:write 4=1" }));
}

/* The encoder channel's binding over time, a counter track whose value
 * is the bound source: a bind, a refused one, queries that find the
 * pair and find none, an unbind, and the control device's open that
 * clears the tables. */
TEST_F(ChipTrace, BindingTrack)
{
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	int control = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(control, 0);
	ASSERT_EQ(media_fake_register_src(0x100, 1920, 1080), 0);
	ASSERT_EQ(media_fake_register_src(0x101, 1920, 1080), 0);
	/* The driver's channel registers at its device's open. */
	ASSERT_EQ(host_close(fd), 0);
	fd = host_open("/dev/example_chip");
	ASSERT_GE(fd, 0);
	auto command = [&](unsigned cmd, uint32_t src, uint32_t dst) {
		media_bind_param p = { src, dst };
		return host_ioctl(control, cmd, (unsigned long)&p);
	};
	EXPECT_EQ(command(MEDIA_IOC_BIND, 0x100, 0x106), 0);
	EXPECT_EQ(command(MEDIA_IOC_BIND, 0x101, 0x106), -EBUSY);
	EXPECT_EQ(command(MEDIA_IOC_GETBIND, 0, 0x106), 0);
	/* An unbind names the source alone; what else its record holds
	 * is not read. */
	EXPECT_EQ(command(MEDIA_IOC_UNBIND, 0x100, 0x999), 0);
	EXPECT_EQ(command(MEDIA_IOC_GETBIND, 0x100, 0), 0);
	EXPECT_EQ(command(MEDIA_IOC_BIND, 0x100, 0x106), 0);
	ASSERT_EQ(host_close(control), 0);
	control = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(control, 0);
	ASSERT_EQ(host_close(control), 0);
	ASSERT_EQ(host_trace_stop(), 0);

	json doc;
	const std::string text = slurp(path);
	ASSERT_TRUE(json_reader(text).read(&doc)) << text;
	expect_viewer_fields(doc);
	std::vector<std::string> values;
	for (const event &e : events_of(doc))
		if (e.ph == "C")
			values.push_back(e.what + "=" + e.args.at("value"));
	EXPECT_EQ(values,
		  (std::vector<std::string>{ "binding:binding 0x106=256",
					     "binding:binding 0x106=0",
					     "binding:binding 0x106=256",
					     "binding:binding 0x106=0" }))
		<< text;
}

} /* namespace */
