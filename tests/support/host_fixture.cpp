/*
 * Resets the host kit and the fake around each test and supplies helpers for logs, file reading
 * and the open-file limit. The resets run both before and after a test, so that it neither
 * inherits state nor leaves any. The loaded fixture builds on the plain one and must reset before
 * it loads.
 */
#include "support/host_fixture.h"

#include <sys/resource.h>

#include <regex>

#include "media_process_testing.h"

void HostTest::SetUp()
{
	host_reset();
	media_fake_reset();
}

void HostTest::TearDown()
{
	host_reset();
	media_fake_reset();
}

void LoadedTest::SetUp()
{
	HostTest::SetUp();
	ASSERT_EQ(host_module_load(), 0);
	// Drops what loading logged, so tests see only later lines.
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

std::string read_all(int fd, unsigned long piece)
{
	std::string out;
	std::vector<char> buf(piece);
	for (;;) {
		long n = host_read(fd, buf.data(), piece);
		if (n <= 0)
			break;
		out.append(buf.data(), (size_t)n);
	}
	return out;
}

std::string mask_line_numbers(const std::string &log)
{
	static const std::regex prefix("(<[0-7]>[A-Za-z_0-9]+) [0-9]+: ");
	return std::regex_replace(log, prefix, "$1 #: ");
}

open_file_limit::open_file_limit(unsigned long n)
{
	struct rlimit rl;
	getrlimit(RLIMIT_NOFILE, &rl);
	saved_ = rl.rlim_cur;
	// With a hard limit of 1024, asking for 2048 leaves ok_ false and the limit unchanged.
	ok_ = rl.rlim_max == RLIM_INFINITY || n <= rl.rlim_max;
	if (ok_) {
		rl.rlim_cur = n;
		ok_ = setrlimit(RLIMIT_NOFILE, &rl) == 0;
	}
}

open_file_limit::~open_file_limit()
{
	struct rlimit rl;
	getrlimit(RLIMIT_NOFILE, &rl);
	rl.rlim_cur = saved_;
	setrlimit(RLIMIT_NOFILE, &rl);
}
