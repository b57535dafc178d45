/* The time of each kernel log line, as a log reader stamps it: from when
 * the line's first call was written, counted from the module's first
 * load after the reset, running on across clears. */
#include <chrono>
#include <thread>

#include "linux/printk.h"
#include "support/host_fixture.h"

namespace
{

using namespace std::chrono_literals;

const uint64_t ms = 1000000; /* in nanoseconds */

class LogTimes : public HostTest
{
};

TEST_F(LogTimes, CountFromTheLoadToWhenEachLineBegan)
{
	ASSERT_EQ(host_module_load(), 0); /* writes its own notice line */
	std::this_thread::sleep_for(60ms);
	printk("<3>f %d: ", 1);
	std::this_thread::sleep_for(60ms);
	printk("continued\n"); /* the same line: its time stays */
	printk("<7>g %d: next\n", 2);

	ASSERT_EQ(host_log_line_count(), 3u);
	uint64_t load = host_log_line_ns(0), first = host_log_line_ns(1),
		 next = host_log_line_ns(2);
	EXPECT_LT(load, 50 * ms);
	EXPECT_GE(first, 60 * ms);
	EXPECT_LT(first, next);
	EXPECT_GE(next - first, 60 * ms);
	EXPECT_EQ(host_log_line_ns(3), 0u) << "past the last line";
}

/* The clock starts at the load, before the module's start runs: the
 * start's own first line is already some time after it, never at 0, as a
 * log reader shows it ([    0.000021]). */
TEST_F(LogTimes, TheLoadItselfIsTheStartNotTheFirstLine)
{
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_GE(host_log_line_count(), 1u);
	EXPECT_GT(host_log_line_ns(0), 0u);
	EXPECT_LT(host_log_line_ns(0), 50 * ms);
}

TEST_F(LogTimes, ClearKeepsTheClockAndResetRestartsIt)
{
	ASSERT_EQ(host_module_load(), 0);
	std::this_thread::sleep_for(60ms);
	host_log_clear();
	printk("<5>after the clear\n");
	EXPECT_GE(host_log_line_ns(0), 60 * ms);

	/* A second load does not restart it either. */
	ASSERT_EQ(host_module_unload(), 0);
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_GE(host_log_line_ns(host_log_line_count() - 1), 60 * ms);

	host_reset();
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_LT(host_log_line_ns(0), 50 * ms);
}

} /* namespace */
