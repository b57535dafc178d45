/*
 * Brings the host kit and the media fake back to a reset state before and after a test, and keeps
 * a stuck test from hanging the run. The bounded waits, for a reset, a condition or a pool of
 * threads, all end in give_up, which kills the process. The other helpers collect logs and file
 * contents for comparison, or change the open-file limit for a scope.
 */
#include "support/host_fixture.h"

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <regex>

#include "media_process_testing.h"

void HostTest::SetUp()
{
	reset_within();
	media_fake_reset();
}

void HostTest::TearDown()
{
	reset_within();
	media_fake_reset();
}

void LoadedTest::SetUp()
{
	HostTest::SetUp();
	// A failed assertion returns from this function only, so an overriding SetUp that calls it
	// still runs on.
	ASSERT_EQ(host_module_load(), 0);
	host_log_clear();
}

std::vector<log_entry> log_lines()
{
	std::vector<log_entry> lines;
	unsigned n = host_log_line_count();
	for (unsigned i = 0; i < n; i++) {
		int level = -1;
		const char *text = host_log_line(i, &level);
		lines.push_back({ level, text ? text : "" });
	}
	return lines;
}

std::string read_all(int fd, unsigned long piece, unsigned long limit)
{
	std::string out;
	std::vector<char> buf(piece);
	while (out.size() < limit) {
		// The last piece is cut to fit: piece 4 and limit 10 ask for 4, 4, then 2 bytes.
		unsigned long want = std::min(piece, limit - out.size());
		long n = host_read(fd, buf.data(), want);
		// End of file and a read error both end here, with whatever was gathered so far.
		if (n <= 0)
			return out;
		out.append(buf.data(), (size_t)n);
	}
	/* Full: one byte more says whether the file ends here. */
	char more;
	if (host_read(fd, &more, 1) > 0)
		ADD_FAILURE() << "read_all: the file goes on past " << limit
			      << " bytes: stopped there";
	return out;
}

void give_up(const std::string &what)
{
	ADD_FAILURE() << "gave up: " << what;
	fprintf(stderr, "gave up: %s\n", what.c_str());
	// _Exit flushes no stdio buffers, so without this the failure text could be lost.
	fflush(nullptr);
	std::_Exit(1);
}

void reset_within(std::chrono::milliseconds bound)
{
	/* The reset runs here, as the test's own call; a watchdog beside
	 * it gives up when it does not return in time. */
	std::mutex lock;
	std::condition_variable returned;
	bool done = false;
	std::thread watchdog([&] {
		std::unique_lock<std::mutex> hold(lock);
		// The predicate covers a reset that finishes before this wait begins, when the notify
		// finds nobody waiting.
		if (!returned.wait_for(hold, bound, [&] { return done; }))
			give_up("host_reset still waits after " +
				std::to_string(bound.count()) +
				" ms: a file is never released");
	});
	host_reset();
	{
		std::lock_guard<std::mutex> hold(lock);
		done = true;
	}
	returned.notify_one();
	watchdog.join();
}

void wait_until(const std::function<bool()> &done, const std::string &what,
		std::chrono::milliseconds bound)
{
	const auto until = std::chrono::steady_clock::now() + bound;
	while (!done()) {
		if (std::chrono::steady_clock::now() >= until)
			give_up(what + ": not after " +
				std::to_string(bound.count()) + " ms");
		std::this_thread::yield();
	}
}

void bounded_threads::join(std::chrono::milliseconds bound)
{
	const auto until = std::chrono::steady_clock::now() + bound;
	while (ended_.load() < threads_.size()) {
		if (std::chrono::steady_clock::now() >= until) {
			size_t left = threads_.size() - ended_.load();
			for (std::thread &t : threads_)
				t.detach();
			give_up(std::to_string(left) + " of " +
				std::to_string(threads_.size()) + " " + what_ +
				" still running after " +
				std::to_string(bound.count()) + " ms");
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	for (std::thread &t : threads_)
		if (t.joinable())
			t.join();
	// Emptied so that the destructor's own join, or a second one, finds 0 of 0 threads and returns
	// at once.
	threads_.clear();
	ended_.store(0);
}

std::string mask_line_numbers(const std::string &log)
{
	// "<7>name 212: text" becomes "<7>name #: text".
	static const std::regex prefix("(<[0-7]>[A-Za-z_0-9]+) [0-9]+: ");
	return std::regex_replace(log, prefix, "$1 #: ");
}

open_file_limit::open_file_limit(unsigned long n)
{
	struct rlimit rl;
	getrlimit(RLIMIT_NOFILE, &rl);
	saved_ = rl.rlim_cur;
	ok_ = rl.rlim_max == RLIM_INFINITY || n <= rl.rlim_max;
	if (ok_) {
		rl.rlim_cur = n;
		ok_ = setrlimit(RLIMIT_NOFILE, &rl) == 0;
	}
}

open_file_limit::~open_file_limit()
{
	struct rlimit rl;
	// Read afresh so that only the soft limit is put back.
	getrlimit(RLIMIT_NOFILE, &rl);
	rl.rlim_cur = saved_;
	setrlimit(RLIMIT_NOFILE, &rl);
}
