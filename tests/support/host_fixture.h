/* Test fixtures over the host kit: every test starts from a reset machine. */
#ifndef TESTS_HOST_FIXTURE_H
#define TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <concepts>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "media_host.h"
#include "media_process.h"

/* A reset machine and a reset fake, nothing loaded. */
class HostTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;
};

/* A reset machine with the module loaded and the log cleared. */
class LoadedTest : public HostTest
{
protected:
	void SetUp() override;
};

/* One test body over the rows of a table, each row on a fixture of its
 * own: TEST_P(Name, ...) with INSTANTIATE_TEST_SUITE_P over the rows. */
template <typename row_t>
class HostTableTest : public HostTest,
		      public ::testing::WithParamInterface<row_t>
{
};

template <typename row_t>
class LoadedTableTest : public LoadedTest,
			public ::testing::WithParamInterface<row_t>
{
};

/* A test name from a row's description, its "what". */
template <typename row_t>
std::string row_name(const ::testing::TestParamInfo<row_t> &info)
{
	std::string name;
	for (const char *p = info.param.what; *p; p++)
		name += isalnum((unsigned char)*p) ? *p : '_';
	return name;
}

/* A row that has a description prints as it: failures and the test list
 * show the row, not its bytes.  In the unnamed namespace, which is the
 * test file's own, so that GoogleTest finds it next to the file's rows. */
namespace
{
template <typename row_t>
requires requires(const row_t &r)
{
	{
		r.what
		} -> std::convertible_to<const char *>;
}
void PrintTo(const row_t &row, std::ostream *os)
{
	*os << row.what;
}
} /* namespace */

/* The log as (level, text) lines, as host_log_line gives them. */
struct log_entry {
	int level;
	std::string text;
	bool operator==(const log_entry &o) const
	{
		return level == o.level && text == o.text;
	}
};
std::vector<log_entry> log_lines();

/* Failed comparisons show a line as its level and quoted text. */
inline void PrintTo(const log_entry &e, std::ostream *os)
{
	*os << "{" << e.level << ", " << ::testing::PrintToString(e.text)
	    << "}";
}

/* Sets the process's open-file limit (its soft RLIMIT_NOFILE) for as long
 * as it lives; ok() is false when the hard limit is below it. */
class open_file_limit
{
public:
	explicit open_file_limit(unsigned long n);
	~open_file_limit();
	open_file_limit(const open_file_limit &) = delete;
	open_file_limit &operator=(const open_file_limit &) = delete;
	bool ok() const { return ok_; }

private:
	unsigned long saved_;
	bool ok_;
};

/* The whole content of a file read in pieces of the given size.  A file
 * that goes on past limit bytes (one that never ends) fails the test:
 * the read stops there and says so. */
std::string read_all(int fd, unsigned long piece = 4096,
		     unsigned long limit = 1ul << 20);

/* How long a test waits for a thread, a reset or a stage of its own
 * before it gives up: far beyond what any takes, under emulation and
 * sanitizers too. */
constexpr std::chrono::milliseconds wait_bound{ 120000 };

/* A wait that has gone past its bound: the test fails with what it waited
 * for, and its program ends at once, since threads still asleep on the
 * machine's locks hold state the test cannot take back.  The other tests
 * run on, each a program of its own. */
[[noreturn]] void give_up(const std::string &what);

/* host_reset, given up when it does not return within the bound (a file
 * never released). */
void reset_within(std::chrono::milliseconds bound = wait_bound);

/* Waits until done() holds, polling; gives up after the bound. */
void wait_until(const std::function<bool()> &done, const std::string &what,
		std::chrono::milliseconds bound = wait_bound);

/* Threads that a test joins within a bound: a thread still running then
 * (asleep on a lock whose wake-up was lost, say) gives the test up
 * instead of hanging it. */
class bounded_threads
{
public:
	explicit bounded_threads(std::string what) : what_(std::move(what)) {}
	~bounded_threads() { join(); }
	bounded_threads(const bounded_threads &) = delete;
	bounded_threads &operator=(const bounded_threads &) = delete;

	template <typename fn_t> void add(fn_t fn)
	{
		threads_.emplace_back([this, fn = std::move(fn)]() mutable {
			fn();
			ended_.fetch_add(1);
		});
	}
	void join(std::chrono::milliseconds bound = wait_bound);

private:
	std::string what_;
	std::vector<std::thread> threads_;
	std::atomic<size_t> ended_{ 0 };
};

/* The source line in a "<name> <line>: " prefix replaced by "#", so that a
 * log can be matched exactly but for the line numbers. */
std::string mask_line_numbers(const std::string &log);

#endif /* TESTS_HOST_FIXTURE_H */
