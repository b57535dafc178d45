/*
 * host_log_watch: a watcher hears each log line once it is complete, with
 * the level and text that host_log_line gives it, in order.
 */
#include <string>
#include <vector>

#include "linux/printk.h"
#include "support/host_fixture.h"

namespace
{

// Filled by listen in order of arrival, one element here and one in times for each line, so that
// an index means the same line in both. The table test empties only this list between its cases,
// so there the two do not match up.
std::vector<log_entry> heard;

std::vector<uint64_t> times;

void listen(int level, const char *text, uint64_t ns)
{
	heard.push_back({ level, text });
	times.push_back(ns);
}

class LogWatch : public HostTest
{
protected:
	void SetUp() override
	{
		// The lists are globals and outlive a test, so they are emptied before listen is set.
		HostTest::SetUp();
		heard.clear();
		times.clear();
		host_log_watch(listen);
	}
	void TearDown() override
	{
		// The watcher survives a reset, so it has to be taken out here or it would go on hearing
		// lines after this test.
		host_log_watch(nullptr);
		HostTest::TearDown();
	}
};

// An expected level of -1 is a line that began without a marker. A marker counts for its own line
// only: "<6>a\nb\n" gives a at 6 and b at -1.
struct watch_case {
	const char *what;
	std::vector<const char *> calls;
	std::vector<log_entry> heard; /* the lines complete after the calls */
};

TEST_F(LogWatch, EachLineWhenItIsComplete)
{
	const watch_case cases[] = {
		{ "prefix call, then message",
		  { "<5>f 1: ", "msg\n" },
		  { { 5, "f 1: msg" } } },
		{ "an open line is not complete", { "<7>f 1: " }, {} },
		{ "continued by the next call",
		  { "no newline", " continued\n" },
		  { { -1, "no newline continued" } } },
		{ "a marker completes the open line",
		  { "<3>open", "<7>new" },
		  { { 3, "open" } } },
		{ "several lines in one call",
		  { "<6>a\nb\n" },
		  { { 6, "a" }, { -1, "b" } } },
		{ "a message beginning with a newline",
		  { "<3>f 2: ", "\nmedia: error.\n" },
		  { { 3, "f 2: " }, { -1, "media: error." } } },
		{ "an empty line", { "\n" }, { { -1, "" } } },
	};
	for (const watch_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Two of the cases end with a line still open. Without the clear, the unmarked "no
		// newline" would run on from the "f 1: " left by the case before it.
		host_log_clear();
		heard.clear();
		for (const char *call : c.calls)
			printk("%s", call);
		EXPECT_EQ(heard, c.heard);
	}
}

TEST_F(LogWatch, TheModulesLinesAsTheLogHasThem)
{
	ASSERT_EQ(host_module_load(), 0);
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	host_close(fd);
	EXPECT_EQ(heard, log_lines());
	// The load writes one line; opening and closing the device add the other two.
	ASSERT_EQ(heard.size(), 3u);
	for (unsigned i = 0; i < 3; i++)
		EXPECT_EQ(times[i], host_log_line_ns(i)) << "line " << i;
	EXPECT_EQ(heard[0].level, 5);
	EXPECT_EQ(heard[2].level, 7);
}

TEST_F(LogWatch, AResetKeepsTheWatcherAndNullStopsIt)
{
	host_reset();
	printk("<5>after reset\n");
	host_log_watch(nullptr);
	printk("<5>not heard\n");
	// The reset does not empty the list, so exactly the line written between it and the null
	// watcher is left.
	EXPECT_EQ(heard, (std::vector<log_entry>{ { 5, "after reset" } }));
}

} /* namespace */
