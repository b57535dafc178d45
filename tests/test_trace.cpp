/*
 * host_trace_start and host_trace_stop: the file is a trace-event JSON
 * object a viewer loads; a scripted run on a fixed clock gives exactly
 * the events expected, the driver's calls inside the kit's; a ring that
 * overflows keeps its newest events and says how many it lost; a run
 * with no recording records nothing.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/mutex.h"
#include "linux/printk.h"
#include "platform/kernel/trace.h"
#include "support/host_fixture.h"
#include "support/trace_json.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRACE_TEST_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRACE_TEST_LEAK_CHECK_AT_EXIT 1
#endif
#endif

namespace
{

using namespace trace_json;

/* ---- The traced device ---------------------------------------------- */

int traced_open(struct inode *, struct file *)
{
	return 0;
}

int traced_release(struct inode *, struct file *)
{
	return 0;
}

ssize_t traced_read(struct file *, char __user *, size_t count, loff_t *)
{
	printk(KERN_INFO "traced: read %zu\n", count);
	return (ssize_t)count;
}

long traced_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	return cmd == 5 ? 7 : -ENOTTY;
}

const struct file_operations traced_fops = {
	.owner = nullptr,
	.llseek = nullptr,
	.read = traced_read,
	.write = nullptr,
	.unlocked_ioctl = traced_ioctl,
	.open = traced_open,
	.release = traced_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

struct miscdevice traced_dev;

class Trace : public HostTest
{
protected:
	std::string path;

	void SetUp() override
	{
		HostTest::SetUp();
		path = new_trace_file("/tmp/media_trace_XXXXXX");
		ASSERT_FALSE(path.empty());
		traced_dev = { MISC_DYNAMIC_MINOR, "traced", &traced_fops, 0 };
		ASSERT_EQ(misc_register(&traced_dev), 0);
	}
	void TearDown() override
	{
		host_trace_stop();
		kx::trace_ring_size(0);
		misc_deregister(&traced_dev);
		unlink(path.c_str());
		HostTest::TearDown();
	}
	/* The kit's calls the scripted run makes. */
	static void script()
	{
		int fd = host_open("/dev/traced");
		char buf[4];
		EXPECT_EQ(host_read(fd, buf, sizeof(buf)), 4);
		EXPECT_EQ(host_ioctl(fd, 5, 0), 7);
		EXPECT_EQ(host_close(fd), 0);
	}
	/* The file read back: a trace-event object, its events. */
	json load()
	{
		json doc;
		std::string text = slurp(path);
		EXPECT_TRUE(json_reader(text).read(&doc)) << text;
		return doc;
	}
};

/* One line per event that is not a name: ph, name, ts and dur from the
 * run's start in microseconds, the arguments. */
std::vector<std::string> timeline(const json &doc, double origin)
{
	std::vector<std::pair<double, std::string>> rows;
	for (const json &e : doc["traceEvents"].items) {
		if (e["ph"].text == "M")
			continue;
		std::string line = e["ph"].text + " " + e["cat"].text + ":" +
				   e["name"].text;
		double ts = e["ts"].num() - origin;
		line += " @" + std::to_string((long)ts);
		if (e["ph"].text == "X")
			line += "+" + std::to_string((long)e["dur"].num());
		for (const auto &[k, v] : e["args"].fields)
			line += " " + k + "=" + v.text;
		rows.emplace_back(ts, line);
	}
	std::stable_sort(
		rows.begin(), rows.end(),
		[](const auto &a, const auto &b) { return a.first < b.first; });
	std::vector<std::string> lines;
	for (auto &r : rows)
		lines.push_back(r.second);
	return lines;
}

TEST_F(Trace, ShortRunIsViewerJson)
{
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	script();
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	expect_viewer_fields(doc);
	/* The process and the thread are named. */
	bool process_named = false, thread_named = false;
	for (const json &e : doc["traceEvents"].items) {
		process_named |= e["name"].text == "process_name" &&
				 !e["args"]["name"].text.empty();
		thread_named |= e["name"].text == "thread_name" &&
				e["args"].has("os_tid");
	}
	EXPECT_TRUE(process_named);
	EXPECT_TRUE(thread_named);
	EXPECT_EQ(doc["otherData"]["dropped_events"].text, "0");
}

/* On the fixed clock each reading moves one microsecond: the kit's call
 * opens, the driver's starts and ends inside it, a log line inside the
 * driver's read. */
TEST_F(Trace, ScriptedRunIsExact)
{
	host_time_set(100, 0);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	script();
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	const std::vector<std::string> expected = {
		"X kit:host_open @0+3 flags=2 result=3 text=/dev/traced",
		"X driver:open @1+1 flags=2 result=0",
		"X kit:host_read @4+4 count=4 fd=3 result=4",
		"X driver:read @5+2 count=4 pos=0 result=4",
		"i log:printk @6 level=6 text=traced: read 4",
		"X kit:host_ioctl @9+3 cmd=5 fd=3 result=7",
		"X driver:ioctl @10+1 arg=0 cmd=5 result=7",
		"X kit:host_close @13+3 fd=3 result=0",
		"X driver:release @14+1 result=0",
	};
	EXPECT_EQ(timeline(doc, 100e6), expected);
	/* Every event is the calling thread's. */
	for (const json &e : doc["traceEvents"].items) {
		if (e["ph"].text != "M") {
			EXPECT_EQ(e["tid"].text, "1") << e["name"].text;
		}
	}
}

/* A writer too slow for the thread: the ring keeps the newest events,
 * and the file says how many went. */
TEST_F(Trace, RingOverflowKeepsNewest)
{
	kx::trace_ring_size(8);
	host_time_set(100, 0);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	/* Far more than the ring holds, faster than the writer drains. */
	for (int i = 0; i < 1000; i++)
		kx::trace_instant("test", "tick", { { { "i", i } } });
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	expect_viewer_fields(doc);
	std::vector<std::string> ticks;
	long dropped =
		0; /* over every mark: each drain that lost some has one */
	for (const json &e : doc["traceEvents"].items) {
		if (e["name"].text == "tick")
			ticks.push_back(e["args"]["i"].text);
		if (e["name"].text == "events dropped")
			dropped += atol(e["args"]["dropped"].text.c_str());
	}
	/* Drained at least once at the end; an earlier drain may have kept
	 * some of the older ones, but the last eight are always there, in
	 * order, and every tick is either kept or counted. */
	ASSERT_GE(ticks.size(), 8u);
	EXPECT_EQ(ticks.back(), "999");
	EXPECT_GT(dropped, 0);
	for (size_t i = 1; i < ticks.size(); i++)
		EXPECT_LT(atoi(ticks[i - 1].c_str()), atoi(ticks[i].c_str()));
	EXPECT_EQ((long)ticks.size() + dropped, 1000);
	EXPECT_EQ(doc["otherData"]["dropped_events"].text,
		  std::to_string(dropped));
}

/* With no recording the same calls return the same and write nothing. */
TEST_F(Trace, OffRecordsNothing)
{
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	ASSERT_EQ(host_trace_stop(), 0);
	const std::string before = slurp(path);
	script();
	EXPECT_EQ(slurp(path), before);
	EXPECT_FALSE(kx::trace_on());
	EXPECT_EQ(host_trace_stop(), -ENOENT);
}

/* Errors a user can make: a second start, no path, a path that cannot
 * be made; none of them disturbs the recording that runs. */
TEST_F(Trace, StartErrors)
{
	EXPECT_EQ(host_trace_start(nullptr), -EINVAL);
	EXPECT_EQ(host_trace_start(""), -EINVAL);
	EXPECT_EQ(host_trace_start("/nonexistent/dir/trace.json"), -ENOENT);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	EXPECT_EQ(host_trace_start(path.c_str()), -EBUSY);
	script();
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	expect_viewer_fields(doc);
	EXPECT_EQ(timeline(doc, 0).size(), 9u);
}

/* Threads each get a track of their own, named, with their events. */
TEST_F(Trace, ThreadsHaveTracks)
{
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([] {
			for (int i = 0; i < 50; i++)
				script();
		});
	for (auto &t : threads)
		t.join();
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	std::map<std::string, int> opens_by_tid;
	for (const json &e : doc["traceEvents"].items)
		if (e["name"].text == "host_open")
			opens_by_tid[e["tid"].text]++;
	ASSERT_EQ(opens_by_tid.size(), 4u);
	for (const auto &[tid, n] : opens_by_tid)
		EXPECT_EQ(n, 50) << tid;
}

/* A child forked while recording records nothing and, exiting, leaves
 * the parent's file whole. */
TEST_F(Trace, ForkedChildLeavesTheFile)
{
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		script();
		int rc = host_trace_stop() == -ENOENT ? 0 : 1;
#if TRACE_TEST_LEAK_CHECK_AT_EXIT
		/* The leak checker's exit pass waits for an allocator lock the
		 * parent's writer may have held at the fork, for ever: flush
		 * what exit would, and leave without it. */
		std::fflush(nullptr);
		_exit(rc);
#else
		exit(rc); /* runs atexit, which stops once more */
#endif
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	script();
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	expect_viewer_fields(doc);
	EXPECT_EQ(timeline(doc, 0).size(), 9u); /* the parent's own */
}

/* The calls other services hook with: an arrow from one thread's event
 * to another's, a counter, a mark on a named track. */
TEST_F(Trace, FlowsCountersAndTracks)
{
	host_time_set(100, 0);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	kx::trace_call("wait", "wake_up", "", 0, "", 0, [] {
		kx::trace_flow_start("wait", "wake", 42);
		return 0;
	});
	std::thread sleeper([] {
		kx::trace_call("wait", "woken", "", 0, "", 0, [] {
			kx::trace_flow_end("wait", "wake", 42);
			return 0;
		});
	});
	sleeper.join();
	kx::trace_counter("pts", "software pts", 1234567890123ll);
	kx::trace_instant_on("irq line 5", "irq", "raised",
			     { { { "line", 5 } } });
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	expect_viewer_fields(doc);
	std::map<std::string, const json *> by_ph;
	std::map<std::string, std::string> track_names;
	for (const json &e : doc["traceEvents"].items) {
		by_ph[e["ph"].text] = &e;
		if (e["name"].text == "thread_name")
			track_names[e["tid"].text] = e["args"]["name"].text;
	}
	ASSERT_TRUE(by_ph.count("s") && by_ph.count("f") && by_ph.count("C") &&
		    by_ph.count("i"));
	const json &s = *by_ph["s"], &f = *by_ph["f"];
	EXPECT_EQ(s["id"].text, "42");
	EXPECT_EQ(f["id"].text, "42");
	EXPECT_EQ(f["bp"].text, "e"); /* bound to the slice it lands in */
	EXPECT_NE(s["tid"].text, f["tid"].text);
	EXPECT_LT(s["ts"].num(), f["ts"].num());
	EXPECT_EQ((*by_ph["C"])["args"]["value"].text, "1234567890123");
	const json &mark = *by_ph["i"];
	EXPECT_EQ(track_names[mark["tid"].text], "irq line 5");
	EXPECT_EQ(mark["args"]["line"].text, "5");
}

/* A wait for a mutex another thread holds is an event on the waiter's
 * track: how long, and who held it. */
TEST_F(Trace, MutexWaitShowsHolder)
{
	static struct mutex lock;
	mutex_init(&lock);
	ASSERT_EQ(host_trace_start(path.c_str()), 0);
	std::atomic<bool> held{ false };
	std::atomic<long> holder_tid{ 0 };
	std::thread holder([&] {
		mutex_lock(&lock);
		holder_tid = lock.owner;
		held = true;
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
		mutex_unlock(&lock);
	});
	auto deadline =
		std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!held && std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	ASSERT_TRUE(held);
	mutex_lock(&lock);
	mutex_unlock(&lock);
	holder.join();
	ASSERT_EQ(host_trace_stop(), 0);
	json doc = load();
	int waits = 0;
	for (const json &e : doc["traceEvents"].items) {
		if (e["name"].text != "mutex wait")
			continue;
		waits++;
		EXPECT_EQ(e["cat"].text, "lock");
		EXPECT_EQ(e["args"]["holder"].text,
			  std::to_string(holder_tid.load()));
		/* Most of the holder's 30 ms, however late the wait began. */
		EXPECT_GT(e["dur"].num(), 1000.0);
		EXPECT_EQ(e["tid"].text, "1"); /* this thread's, the first */
	}
	EXPECT_EQ(waits, 1);
}

} /* namespace */
