/*
 * The machine's --log follower: each completed line reaches the file in
 * the simulator's dmesg form, in order, and a file that nobody reads
 * never holds up printk; what the ring dropped meanwhile is counted in
 * the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "linux/printk.h"
#include "log_follower.h"
#include "media_host.h"

namespace
{

using namespace std::chrono_literals;

class LogFollower : public ::testing::Test
{
protected:
	int pipe_fds[2] = { -1, -1 };

	void SetUp() override
	{
		host_reset();
		ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
		log_follower::start(pipe_fds[1]); /* the follower's now */
	}
	void TearDown() override
	{
		log_follower::stop();
		close(pipe_fds[0]);
		host_reset();
	}

	/* Everything the follower wrote, read while it ends. */
	std::string stop_and_read()
	{
		std::string got;
		std::thread reader([&] {
			char buf[65536];
			ssize_t n;
			while ((n = read(pipe_fds[0], buf, sizeof(buf))) > 0)
				got.append(buf, (size_t)n);
		});
		log_follower::stop();
		reader.join();
		return got;
	}
};

std::string masked(const std::string &text)
{
	static const std::regex stamp("\\[ *[0-9]+\\.[0-9]{6}\\] ");
	return std::regex_replace(text, stamp, "[T] ");
}

TEST_F(LogFollower, CompletedLinesReachTheFileInOrder)
{
	printk("<5>first\n");
	printk("<3>second, ");
	printk("in two calls\n");
	printk("no level\n");
	printk("<7>still open");
	EXPECT_EQ(masked(stop_and_read()), "[T] notice: first\n"
					   "[T] err:    second, in two calls\n"
					   "[T] warn:   no level\n");
}

/* Nobody reads the pipe while far more is logged than it and the ring
 * hold: printk goes on all the same, and the file, read at last, says
 * how many lines it lost and has the newest. */
TEST_F(LogFollower, AFileNobodyReadsNeverDelaysPrintk)
{
	const unsigned lines = 20000;
	std::atomic<bool> written{ false };
	std::thread writer([&] {
		for (unsigned i = 0; i < lines; i++)
			printk("<6>line %05u of the test, long enough to fill "
			       "the pipe soon\n",
			       i);
		written = true;
	});
	const auto until = std::chrono::steady_clock::now() + 30s;
	while (!written && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(1ms);
	if (!written) {
		ADD_FAILURE() << "printk held up by the unread file for 30 s";
		/* Read it now, so that the writer and the follower end. */
		stop_and_read();
		writer.join();
		return;
	}
	writer.join();

	const std::string got = stop_and_read();
	/* Line by line, each either a stamped test line or a count of those
	 * lost just before it; the follower may fall behind more than once,
	 * even before its first line, when it starts late. */
	static const std::regex lost_line(
		"\\(([0-9]+) log lines lost: [^\n]*\\)");
	static const std::regex test_line("\\[ *[0-9]+\\.[0-9]{6}\\] info:   "
					  "line ([0-9]{5}) of the test, long "
					  "enough to fill the pipe soon");
	unsigned long lost = 0, stamped = 0, expected = 0;
	std::istringstream in(got);
	std::string text;
	std::smatch m;
	while (std::getline(in, text)) {
		SCOPED_TRACE(text);
		if (std::regex_match(text, m, lost_line)) {
			ASSERT_GT(std::stoul(m[1]), 0u);
			lost += std::stoul(m[1]);
			expected += std::stoul(m[1]);
		} else if (std::regex_match(text, m, test_line)) {
			ASSERT_EQ(std::stoul(m[1]), expected);
			stamped++;
			expected = std::stoul(m[1]) + 1;
		} else {
			FAIL() << "neither a test line nor a count";
		}
	}
	EXPECT_GT(lost, 0u) << got.substr(0, 300);
	EXPECT_EQ(lost + stamped, lines);
	EXPECT_EQ(expected, lines) << "the newest line is not the last";
	ASSERT_FALSE(got.empty());
	EXPECT_EQ(got.back(), '\n');
}

} /* namespace */
