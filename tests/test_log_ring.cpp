/*
 * The kernel log is a ring of a fixed size: it keeps the newest lines,
 * counts the ones it lost, and is read by sequence number.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linux/printk.h"
#include "support/host_fixture.h"

namespace
{

constexpr size_t ring_bytes = 128 * 1024;
constexpr size_t head_bytes = 24; /* a record's head, before its text */
constexpr size_t line_max = 8192;

size_t record_bytes(size_t text)
{
	return (head_bytes + text + 7) / 8 * 8;
}

/* Line n's text: its number first, then filler up to len bytes. */
std::string numbered(unsigned n, size_t len)
{
	char num[16];
	snprintf(num, sizeof(num), "%06u", n);
	std::string text = num;
	text.resize(len < text.size() ? text.size() : len, 'a' + n % 26);
	return text;
}

class LogRing : public HostTest
{
};

struct fill_case {
	const char *what;
	unsigned lines;
	size_t (*length)(unsigned n); /* line n's text length */
};

class LogRingFill : public HostTableTest<fill_case>
{
};

/* Written past the ring several times over, each length putting the wrap
 * at other places: the lines held are the newest, whole and in order,
 * they fill the ring but for less than one record, and what is missing
 * is counted as lost. */
TEST_P(LogRingFill, KeepsTheNewestAndCountsTheLost)
{
	const fill_case &c = GetParam();
	const uint64_t base = host_log_first();
	std::vector<std::string> written;
	for (unsigned n = 0; n < c.lines; n++) {
		written.push_back(numbered(n, c.length(n)));
		printk("<6>%s\n", written.back().c_str());
	}
	unsigned held = host_log_line_count();
	ASSERT_GT(held, 0u);
	ASSERT_LT(held, c.lines);
	EXPECT_EQ(host_log_lost() + held, c.lines);
	EXPECT_EQ(host_log_first(), base + c.lines - held);

	size_t bytes = 0, largest = 0;
	for (unsigned i = 0; i < held; i++) {
		unsigned n = c.lines - held + i;
		int level = -1;
		const char *text = host_log_line(i, &level);
		ASSERT_NE(text, nullptr) << "line " << i;
		ASSERT_EQ(text, written[n]) << "line " << i;
		EXPECT_EQ(level, 6);
		bytes += record_bytes(written[n].size());
	}
	for (const std::string &w : written)
		largest = std::max(largest, record_bytes(w.size()));
	EXPECT_LE(bytes, ring_bytes);
	/* Bytes lost at a wrap and the room the next record needs: less
	 * than two of the largest records are not in use. */
	EXPECT_GT(bytes + 2 * largest, ring_bytes);
	EXPECT_LE(strlen(host_log()), ring_bytes);
}

size_t empty_lines(unsigned)
{
	return 0;
}
size_t short_lines(unsigned)
{
	return 10;
}
size_t odd_lines(unsigned)
{
	return 7 + 8 * 5;
}
size_t mixed_lines(unsigned n)
{
	return (n * 397) % 1500;
}
size_t long_lines(unsigned n)
{
	return 5000 + n % 3000;
}

INSTANTIATE_TEST_SUITE_P(
	Lengths, LogRingFill,
	::testing::Values(fill_case{ "empty", 20000, empty_lines },
			  fill_case{ "short", 20000, short_lines },
			  fill_case{ "odd", 10000, odd_lines },
			  fill_case{ "mixed", 2000, mixed_lines },
			  fill_case{ "long", 200, long_lines }),
	row_name<fill_case>);

/* What a served machine's clients do: 10,000 opens and closes.  The log
 * stays within its ring and ends with the last close. */
TEST_F(LogRing, AMachineOpenedTenThousandTimesKeepsItsSize)
{
	ASSERT_EQ(host_module_load(), 0);
	for (int i = 0; i < 10000; i++) {
		int fd = host_open(MEDIA_DEVICE_PATH);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(host_close(fd), 0);
	}
	unsigned held = host_log_line_count();
	EXPECT_LT(held, 20001u);
	EXPECT_EQ(host_log_lost() + held, 20001u);
	EXPECT_LE(strlen(host_log()), ring_bytes);
	const char *last = host_log_line(held - 1, nullptr);
	ASSERT_NE(last, nullptr);
	EXPECT_NE(strstr(last, "release success"), nullptr) << last;
}

/* A line longer than a line may be keeps its first bytes. */
TEST_F(LogRing, ALongLineIsCutAtTheLineSize)
{
	std::string big = numbered(1, line_max + 500);
	printk("<5>%s", big.c_str());
	printk("%s\n", "more");
	ASSERT_EQ(host_log_line_count(), 1u);
	EXPECT_EQ(std::string(host_log_line(0, nullptr)),
		  big.substr(0, line_max));
}

struct copy_case {
	const char *what;
	unsigned long size;
	const char *copied; /* null: the buffer is left as it was */
};

class LogReadCopy : public HostTableTest<copy_case>
{
};

/* The copy is snprintf's: the whole length returned whatever the room,
 * the text cut to fit with its null. */
TEST_P(LogReadCopy, CopiesAsSnprintfDoes)
{
	const copy_case &c = GetParam();
	printk("<4>hello\n");
	char buf[16];
	memset(buf, '#', sizeof(buf));
	host_log_entry e = {};
	EXPECT_EQ(host_log_read(host_log_first(), &e, buf, c.size), 5);
	EXPECT_EQ(e.level, 4);
	EXPECT_EQ(e.complete, 1);
	if (c.copied) {
		EXPECT_STREQ(buf, c.copied);
	} else {
		EXPECT_EQ(buf[0], '#');
	}
	if (c.size < sizeof(buf)) {
		EXPECT_EQ(buf[c.size], '#') << "written past the size";
	}
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogReadCopy,
			 ::testing::Values(copy_case{ "none", 0, nullptr },
					   copy_case{ "one", 1, "" },
					   copy_case{ "short", 3, "he" },
					   copy_case{ "exact", 5, "hell" },
					   copy_case{ "whole", 6, "hello" },
					   copy_case{ "room", 16, "hello" }),
			 row_name<copy_case>);

TEST_F(LogRing, NoBufferGivesTheLengthOnly)
{
	printk("<4>hello\n");
	EXPECT_EQ(host_log_read(host_log_first(), nullptr, nullptr, 64), 5);
}

/* A reader by sequence sees the open line, then the same number
 * complete, then waits for the next one. */
TEST_F(LogRing, TheOpenLineKeepsItsNumberWhenItEnds)
{
	char buf[64];
	host_log_entry e = {};
	uint64_t seq = host_log_first();
	EXPECT_EQ(host_log_read(seq, &e, buf, sizeof(buf)), -11);
	printk("<3>part");
	ASSERT_EQ(host_log_read(seq, &e, buf, sizeof(buf)), 4);
	EXPECT_EQ(e.seq, seq);
	EXPECT_EQ(e.complete, 0);
	printk(" two\n");
	ASSERT_EQ(host_log_read(seq, &e, buf, sizeof(buf)), 8);
	EXPECT_STREQ(buf, "part two");
	EXPECT_EQ(e.seq, seq);
	EXPECT_EQ(e.complete, 1);
	EXPECT_EQ(e.level, 3);
	EXPECT_EQ(e.ns, host_log_line_ns(0));
	EXPECT_EQ(host_log_read(seq + 1, &e, buf, sizeof(buf)), -11);
}

/* A reader behind the ring is moved to the oldest line held: the
 * numbers it skipped are the lines it lost. */
TEST_F(LogRing, AReaderBehindTheRingSkipsToTheOldest)
{
	const uint64_t base = host_log_first();
	for (unsigned n = 0; n < 20000; n++)
		printk("<6>%s\n", numbered(n, 20).c_str());
	char buf[64];
	host_log_entry e = {};
	ASSERT_EQ(host_log_read(base, &e, buf, sizeof(buf)), 20);
	EXPECT_EQ(e.seq, host_log_first());
	EXPECT_EQ(e.seq - base, host_log_lost());
	EXPECT_EQ(std::string(buf), numbered((unsigned)(e.seq - base), 20));
	/* Backwards after forwards: the same lines again. */
	ASSERT_EQ(host_log_read(base + 19999, &e, buf, sizeof(buf)), 20);
	EXPECT_EQ(std::string(buf), numbered(19999, 20));
	ASSERT_EQ(host_log_read(e.seq - 5, &e, buf, sizeof(buf)), 20);
	EXPECT_EQ(std::string(buf), numbered(19994, 20));
	EXPECT_EQ(host_log_read(base + 20000, &e, buf, sizeof(buf)), -11);
}

/* Clears and resets start the lines shown afresh, but a follower of the
 * numbers still reads what came before, the open line included. */
TEST_F(LogRing, NumbersRunOnAcrossClearAndReset)
{
	printk("<6>one\n");
	printk("<6>open");
	uint64_t seq = host_log_first();
	host_log_clear();
	EXPECT_EQ(host_log_first(), seq + 2);
	EXPECT_EQ(host_log_line_count(), 0u);
	EXPECT_EQ(host_log_lost(), 0u);
	printk(" rest\n");
	host_reset();
	EXPECT_EQ(host_log_first(), seq + 3);
	EXPECT_STREQ(host_log(), "");

	char buf[64];
	host_log_entry e = {};
	const char *texts[] = { "one", "open", " rest" };
	const int levels[] = { 6, 6, -1 };
	for (unsigned i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		ASSERT_GE(host_log_read(seq + i, &e, buf, sizeof(buf)), 0);
		EXPECT_STREQ(buf, texts[i]);
		EXPECT_EQ(e.level, levels[i]);
		EXPECT_EQ(e.complete, 1);
	}
}

/* A clear ends the open line: the watcher hears it. */
std::vector<std::string> heard;
void listen(int, const char *text, uint64_t)
{
	heard.push_back(text);
}

TEST_F(LogRing, AClearCompletesTheOpenLineForTheWatcher)
{
	heard.clear();
	host_log_watch(listen);
	printk("<6>half");
	host_log_clear();
	host_log_watch(nullptr);
	EXPECT_EQ(heard, std::vector<std::string>{ "half" });
}

} /* namespace */
