/* The status file /proc/driver/media_process: the dump, its reading in
 * pieces and from bad buffers, and the writes it takes in. */
#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>

#include "media_manage/media_manage.h"
#include "support/fake_calls.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

const std::string rule(47, '-');

// Lower case, with no prefix and no leading zeros. Eight digits and the terminator fit easily in
// the buffer.
std::string hex(uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "%x", v);
	return buf;
}

/* The whole text of one open, read in one go. */
std::string dump()
{
	// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
	// function that returns a string.
	int fd = host_open(MEDIA_PROC_PATH);
	EXPECT_GE(fd, 0);
	std::string text = read_all(fd);
	EXPECT_EQ(host_close(fd), 0);
	return text;
}

/* The revision the dump shows, checked for its form. */
std::string revision_of(const std::string &text)
{
	// The line breaks on both sides tie the match to a whole line.
	static const std::regex line("\nDRIVER   VERSION : ([^\n]*)\n");
	std::smatch m;
	if (!std::regex_search(text, m, line)) {
		// The test is marked as failed here and goes on with an empty revision, so that the
		// caller's comparison still prints the dump.
		ADD_FAILURE() << "no revision line in:\n" << text;
		return "";
	}
	std::string rev = m[1];
	// A "g" and seven hexadecimal digits, in the form of g0123abc.
	EXPECT_TRUE(std::regex_match(rev, std::regex("g[0-9a-f]{7}")))
		<< "revision \"" << rev << "\"";
	return rev;
}

/* The dump as it must read, given the revision it showed. */
std::string expected_dump(const std::string &rev, uint32_t rate,
			  const std::string &channel_lines)
{
	// The revision comes from the dump itself, so this comparison does not test it; revision_of
	// checks its form. The build date is taken from the driver's own function and printed in
	// hexadecimal.
	return rule + "\n" + "HARDWARE VERSION : KX5300\n" +
	       "DRIVER   VERSION : " + rev + "\n" + "THIS VERSION BUILD ON " +
	       hex(_GetDateFromCompiler()) + "\n" + "Quillmere Co., Ltd.\n" +
	       rule + "\n" + "PTS RATE: " + std::to_string(rate) + " HZ\n\n" +
	       channel_lines + rule + "\n";
}

// The lines of a driver with none of its four channels registered. None of them depends on a query
// to a source.
const char not_created[] = "VPU CHAN 0 NOT CREAT\n"
			   "VPU CHAN 1 NOT CREAT\n"
			   "VPU CHAN 2 NOT CREAT\n"
			   "VPU CHAN 3 NOT CREAT\n";

using StatusFile = LoadedTest;

// Thirteen is the eight lines up to and including the blank one, four channel lines and the
// closing rule.
TEST_F(StatusFile, WithNoChannelIsThirteenLines)
{
	std::string text = dump();
	std::string rev = revision_of(text);
	EXPECT_EQ(text, expected_dump(rev, 90000, not_created));

	std::vector<std::string> lines;
	std::istringstream in(text);
	// getline takes the last line break as the end of a line, so no empty line is added after the
	// closing rule.
	for (std::string l; std::getline(in, l);)
		lines.push_back(l);
	EXPECT_EQ(lines.size(), 13u);
	// The one blank line follows the PTS rate.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 1);
	EXPECT_STREQ(host_log(), "") << "reading logs nothing";
}

// A set of sources and destinations, the channel lines it must give and the calls the dump must
// make to find them. setup is a plain function pointer, so its lambda can capture nothing.
struct scenario {
	const char *what;
	void (*setup)();
	const char *channel_lines;
	media_fake_log_t calls;
};

// A channel with no source prints NOT CREAT and is not queried. One whose width or height is 0 is
// not queried either and prints nothing. The others are queried once each, in channel order, and
// print a line only if the query succeeds and the peer is the VOU, an encoder or none.
const scenario scenarios[] = {
	{ "each kind of binding",
	  [] {
		  media_fake_register_src(0x100, 640,
					  480); /* peer stays null */
		  // The source is 1280 by 720 and its encoder 320 by 240: the expected line has 1280 and
		  // 720, so the size shown is the source's. The encoder's number is its id less 0x100,
		  // here 3.
		  media_fake_register_src(0x101, 1280, 720);
		  media_fake_register_dst(0x103, 320, 240);
		  media_fake_src_set_peer(0x101, media_fake_dst(0x103));
		  media_fake_register_src(0x102, 720, 576);
		  media_fake_register_dst(MEDIA_DST_VOU, 720, 576);
		  media_fake_src_set_peer(0x102, media_fake_dst(MEDIA_DST_VOU));
		  // Bound to a destination that has no line of its own: channel 3 is queried, as the calls
		  // show, but the dump leaves it out.
		  media_fake_register_src(0x103, 640, 480);
		  media_fake_register_dst(MEDIA_DST_AUX, 0, 0);
		  media_fake_src_set_peer(0x103, media_fake_dst(MEDIA_DST_AUX));
	  },
	  "VPU CHAN 0 NOT BIND\n"
	  "VPU CHAN 1 BIND WITH ENC CHAN 3 [PIC WIDTH:1280 HEIGHT:720]\n"
	  "VPU CHAN 2 BIND WITH VOU\n",
	  { src_getbind(0x100), src_getbind(0x101), src_getbind(0x102),
	    src_getbind(0x103) } },
	{ "queries that fail write nothing",
	  [] {
		  media_fake_register_src(0x100, 640, 480);
		  // The failure is set for this one source, and its result also appears in the expected
		  // call.
		  media_fake_set_result(0x100, MEDIA_FAKE_SRC_GETBIND, -9);
		  media_fake_register_src(0x101, 0,
					  480); /* a table, so not NOT CREAT */
		  media_fake_register_src(0x102, 640, 480);
		  media_fake_src_set_peer(
			  0x102, media_fake_dst(0x106)); /* no slot holds it */
		  // A good channel after three that print nothing shows that the dump goes on past them.
		  media_fake_register_src(0x103, 64, 32);
		  media_fake_register_dst(0x107, 1920, 1080);
		  media_fake_src_set_peer(0x103, media_fake_dst(0x107));
	  },
	  "VPU CHAN 3 BIND WITH ENC CHAN 7 [PIC WIDTH:64 HEIGHT:32]\n",
	  { src_getbind(0x100, -9), src_getbind(0x102), src_getbind(0x103) } },
	{ "first and last encoder, a zero height",
	  [] {
		  // Source and encoder have the same id here, so the two kinds must be looked up
		  // separately.
		  media_fake_register_src(0x100, 16, 16);
		  media_fake_register_dst(0x100, 16, 16);
		  media_fake_src_set_peer(0x100, media_fake_dst(0x100));
		  // A height of 0 silences channel 1, while channel 2, never registered, still prints its
		  // NOT CREAT.
		  media_fake_register_src(0x101, 640, 0);
		  media_fake_register_src(0x103, 800, 600);
		  media_fake_register_dst(0x104, 800, 600);
		  media_fake_src_set_peer(0x103, media_fake_dst(0x104));
	  },
	  "VPU CHAN 0 BIND WITH ENC CHAN 0 [PIC WIDTH:16 HEIGHT:16]\n"
	  "VPU CHAN 2 NOT CREAT\n"
	  "VPU CHAN 3 BIND WITH ENC CHAN 4 [PIC WIDTH:800 HEIGHT:600]\n",
	  { src_getbind(0x100), src_getbind(0x103) } },
};

class StatusDump : public LoadedTest,
		   public ::testing::WithParamInterface<scenario>
{
};

TEST_P(StatusDump, ChannelLinesFollowEachBinding)
{
	// Done before the file is read, as the dump shows the bindings of that moment.
	GetParam().setup();
	std::string text = dump();
	EXPECT_EQ(text, expected_dump(revision_of(text), 90000,
				      GetParam().channel_lines));
	// The log has to match exactly, so a dump that ran its queries twice for one open would fail
	// here even with the right text.
	EXPECT_EQ(media_fake_log(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Graphs, StatusDump, ::testing::ValuesIn(scenarios),
			 row_name<scenario>);

TEST_F(StatusFile, ShowsWhatIsThereAtTheReadNotAtTheOpen)
{
	int fd = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(fd, 0);
	// Registered between the open and the first read. It has no peer, so channel 1 must change to
	// NOT BIND while the others stay as they were.
	ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE + 1, 8, 8), 0);
	std::string text = read_all(fd);
	EXPECT_EQ(text, expected_dump(revision_of(text), 90000,
				      "VPU CHAN 0 NOT CREAT\n"
				      "VPU CHAN 1 NOT BIND\n"
				      "VPU CHAN 2 NOT CREAT\n"
				      "VPU CHAN 3 NOT CREAT\n"));
	EXPECT_EQ(host_close(fd), 0);

	/* An open of the control device forgets every channel. */
	int dev = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(dev, 0);
	// The revision is taken from the earlier text, so this also checks that it does not change
	// between dumps.
	EXPECT_EQ(dump(), expected_dump(revision_of(text), 90000, not_created));
	EXPECT_EQ(host_close(dev), 0);
}

using StatusFileRate = HostTableTest<unsigned long>;

TEST_P(StatusFileRate, ShowsTheClockRateTakenAtLoad)
{
	const unsigned long rate = GetParam();
	// The rate must be set before the module is loaded, which is why this test loads it by itself
	// instead of using a fixture that does.
	host_clock_set_rate("pts_clk", rate);
	ASSERT_EQ(host_module_load(), 0);
	std::string text = dump();
	EXPECT_EQ(text, expected_dump(revision_of(text), (uint32_t)rate,
				      not_created));
	/* A later change of the clock is not seen. */
	host_clock_set_rate("pts_clk", 12345);
	// The text as a whole has to be the same, rate included.
	EXPECT_EQ(dump(), text);
}

// The values include 0, which has to be printed as it is and must not stop the module from
// loading.
INSTANTIATE_TEST_SUITE_P(Rates, StatusFileRate,
			 ::testing::Values(90000ul, 27000000ul, 1ul, 0ul),
			 [](const ::testing::TestParamInfo<unsigned long> &p) {
				 return std::to_string(p.param) + "Hz";
			 });

/* A dump with channel lines of each kind, longer than the header. */
class StatusFileRead : public StatusFile
{
protected:
	void SetUp() override
	{
		// The base goes first: it loads the module whose file is read below.
		StatusFile::SetUp();
		scenarios[0].setup();
		whole = dump();
		// The text is checked once here, so the tests can compare with whole and know that it is
		// right.
		ASSERT_EQ(whole, expected_dump(revision_of(whole), 90000,
					       scenarios[0].channel_lines));
	}
	std::string whole;
};

TEST_F(StatusFileRead, ReadInAnyPiecesGivesTheSameTextThenTheEnd)
{
	// One byte less than the whole leaves a single byte for the second read; the last size is more
	// than the file has.
	const unsigned long pieces[] = {
		1, 7, 64, whole.size() - 1, whole.size(), 65536
	};
	for (unsigned long piece : pieces) {
		SCOPED_TRACE(testing::Message() << "pieces of " << piece);
		int fd = host_open(MEDIA_PROC_PATH);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(read_all(fd, piece), whole);
		char c;
		// Read twice, because the end must stay the end and not begin a second dump.
		EXPECT_EQ(host_read(fd, &c, 1), 0);
		EXPECT_EQ(host_read(fd, &c, 1), 0);
		EXPECT_EQ(host_close(fd), 0);
	}
}

TEST_F(StatusFileRead, OneDumpPerOpenEvenIfTheStateChangesMidway)
{
	int a = host_open(MEDIA_PROC_PATH);
	int b = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	char buf[10];
	// Ten bytes are enough to make the sequence form its record; the rest waits in the buffer that
	// belongs to a.
	ASSERT_EQ(host_read(a, buf, sizeof(buf)), (long)sizeof(buf));
	/* b reads its own whole dump in between. */
	EXPECT_EQ(read_all(b, 16), whole);
	// A new dump would now show channel 0 as NOT CREAT, where the text a has begun says NOT BIND.
	ASSERT_EQ(media_src_unregister(0x100), 0);
	/* a finishes the record it started: no mix of two states. */
	EXPECT_EQ(std::string(buf, sizeof(buf)) + read_all(a, 16), whole);
	EXPECT_EQ(host_close(a), 0);
	EXPECT_EQ(host_close(b), 0);
}

TEST_F(StatusFileRead, ReadIntoABadBufferFailsAndLosesNothing)
{
	fault_pages pages;
	fault_pages ro;
	ro.read_only();
	int fd = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(fd, 0);

	EXPECT_EQ(host_read(fd, pages.fault(), 64), -14);
	EXPECT_EQ(host_read(fd, (void *)16, 64), -14);
	EXPECT_EQ(host_read(fd, nullptr, 64), -14);
	// This page can be read but not written, so a check that the address is mapped would not be
	// enough.
	EXPECT_EQ(host_read(fd, ro.ok(), 64), -14);
	/* A buffer with room for 10 bytes before the fault takes 10. */
	EXPECT_EQ(host_read(fd, pages.tail(10), 64), 10);
	std::string got(pages.tail(10), 10);
	char buf[20];
	ASSERT_EQ(host_read(fd, buf, sizeof(buf)), (long)sizeof(buf));
	got.append(buf, sizeof(buf));
	// Fails again in the middle of the text, with bytes still waiting. The pieces of 10, 20 and
	// the rest must join up without a gap or a repeat.
	EXPECT_EQ(host_read(fd, pages.fault(), 64), -14);
	got += read_all(fd, 64);
	EXPECT_EQ(got, whole);
	EXPECT_EQ(host_close(fd), 0);
	EXPECT_STREQ(host_log(), "");
}

struct write_case {
	const char *what;
	unsigned long count;
	const void *addr;
	long ret;
	const char *log; /* masked */
};

TEST_F(StatusFileRead, WritesAreTakenInAndChangeNothing)
{
	static const char too_long[] =
		"<3>media_write_proc #: media: your parameter string is too "
		"long!\n";
	static const char copy_error[] =
		"<3>media_write_proc #: \nmedia: copy_from_user error.\n";
	fault_pages pages;
	// The page is filled so that the accepted writes carry real bytes and no terminator.
	memset(pages.ok(), 'x', 4096);

	// The cases fix the order of the checks. A count of 0 succeeds whatever the address. A count
	// of 256 or more gives -5 before the address is used, so a megabyte from a bad address is too
	// long and not a bad copy. Only then can the copy fail with -14, and a copy that gets 5 of its
	// 10 bytes fails as a whole.
	const write_case cases[] = {
		{ "nothing from a bad address", 0, (const void *)16, 0, "" },
		{ "nothing from null", 0, nullptr, 0, "" },
		{ "nothing from the unmapped page", 0, pages.fault(), 0, "" },
		{ "one byte", 1, pages.ok(), 1, "" },
		{ "255 bytes", 255, pages.ok(), 255, "" },
		{ "255 bytes ending at the fault", 255, pages.tail(255), 255,
		  "" },
		{ "256 bytes", 256, pages.ok(), -5, too_long },
		{ "a megabyte from a bad address", 1ul << 20, (const void *)16,
		  -5, too_long },
		{ "the largest count", ~0ul, pages.ok(), -5, too_long },
		/* -14, -EFAULT: a 0 would tell a write(2) loop to retry. */
		{ "10 bytes from the unmapped page", 10, pages.fault(), -14,
		  copy_error },
		{ "10 bytes from the first page", 10, (const void *)16, -14,
		  copy_error },
		{ "10 bytes from null", 10, nullptr, -14, copy_error },
		{ "10 bytes, 5 before the fault", 10, pages.tail(5), -14,
		  copy_error },
	};
	int fd = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(fd, 0);
	char first[10];
	// Reading part of the text first puts the position in the middle, where a write that moved it
	// would be noticed.
	ASSERT_EQ(host_read(fd, first, sizeof(first)), (long)sizeof(first));
	for (const write_case &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared for every case, so each one is compared with its own message only.
		host_log_clear();
		EXPECT_EQ(host_write(fd, c.addr, c.count), c.ret);
		EXPECT_EQ(mask_line_numbers(host_log()), c.log);
	}
	/* The position did not move: reading goes on where it was. */
	EXPECT_EQ(std::string(first, sizeof(first)) + read_all(fd, 64), whole);
	EXPECT_EQ(host_close(fd), 0);
	EXPECT_EQ(dump(), whole);
}

TEST_F(StatusFile, FailingSequenceOpenFailsTheOpenAndHoldsNothing)
{
	host_fail("seq_open", -12);
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -12);
	EXPECT_STREQ(host_log(), "");
	// A value of 0 takes the failure away again, so the next open shows that the failed one did no
	// lasting harm.
	host_fail("seq_open", 0);
	std::string text = dump();
	EXPECT_EQ(text, expected_dump(revision_of(text), 90000, not_created));
	/* The failed open took no hold on the module. */
	EXPECT_EQ(host_module_unload(), 0);
}

struct alloc_case {
	const char *what;
	bool at_open; /* kmalloc fails before the open, or after it */
};

class StatusFileAlloc : public LoadedTableTest<alloc_case>
{
};

/* The sequence file's record and buffer come from kmalloc: with it
 * failing, the open fails with -ENOMEM (holding nothing), or the first
 * read does, as its buffer is made there; once kmalloc works again, the
 * file reads whole. */
TEST_P(StatusFileAlloc, FailingKmallocFailsTheOpenOrTheRead)
{
	const alloc_case &c = GetParam();
	// Taken while kmalloc works, to compare with what the file gives after the failure.
	const std::string whole = dump();
	char buf[64];
	int fd = -1;
	if (c.at_open) {
		ASSERT_EQ(host_fail("kmalloc", 1), 0);
		EXPECT_EQ(host_open(MEDIA_PROC_PATH), -12);
		ASSERT_EQ(host_fail("kmalloc", 0), 0);
		/* The failed open took no hold on the module. */
		EXPECT_EQ(host_module_unload(), 0);
		// Loaded again because the check above unloaded it; the dump must come out the same from
		// the newly loaded module.
		ASSERT_EQ(host_module_load(), 0);
		fd = host_open(MEDIA_PROC_PATH);
		ASSERT_GE(fd, 0);
	} else {
		fd = host_open(MEDIA_PROC_PATH);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(host_fail("kmalloc", 1), 0);
		// The open succeeded, so the failure belongs to this read alone. The same descriptor is
		// read to the end below and must give the text from its first byte.
		EXPECT_EQ(host_read(fd, buf, sizeof(buf)), -12);
		ASSERT_EQ(host_fail("kmalloc", 0), 0);
	}
	EXPECT_EQ(read_all(fd), whole);
	EXPECT_EQ(host_close(fd), 0);
}

INSTANTIATE_TEST_SUITE_P(Allocation, StatusFileAlloc,
			 ::testing::Values(alloc_case{ "at_open", true },
					   alloc_case{ "at_read", false }),
			 row_name<alloc_case>);

TEST(StatusFileSymbols, NotExportedToDrivers)
{
	// These names belong to the driver itself; 0 means that other modules cannot link to them.
	for (const char *name : { "media_proc", "media_proc_init",
				  "media_proc_exit", "media_write_proc" })
		EXPECT_EQ(host_symbol_exported(name), 0) << name;
}

} /* namespace */
