/*
 * Several processes' worth of status-file readers at once, each opening
 * /proc/driver/media_process and reading whole dumps one after the other,
 * in pieces of different sizes, while another writes to the file.  Every
 * dump comes out complete and the same, and the drivers' getbind entries
 * are called one dump at a time: media_lock never lets two dumps mix.
 */
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "media_manage/media_manage.h"
#include "media_revision.h"
#include "support/fake_calls.h"
#include "support/host_fixture.h"

namespace
{

const unsigned long pts_rate = 27000000;
const unsigned dumps_each = 200;
const unsigned writes = 2000;

const char rule[] = "-----------------------------------------------\n";

/* What a dump of the graph set up below reads. */
std::string expected_dump()
{
	char date[64];
	snprintf(date, sizeof(date), "THIS VERSION BUILD ON %x\n",
		 _GetDateFromCompiler());
	return std::string(rule) + "HARDWARE VERSION : KX5300\n" +
	       "DRIVER   VERSION : " + MEDIA_DRIVER_REVISION + "\n" + date +
	       "Quillmere Co., Ltd.\n" + rule + "PTS RATE: 27000000 HZ\n\n" +
	       "VPU CHAN 0 BIND WITH ENC CHAN 3 [PIC WIDTH:1280 HEIGHT:720]\n" +
	       "VPU CHAN 1 BIND WITH VOU\n" + "VPU CHAN 2 NOT BIND\n" +
	       "VPU CHAN 3 NOT CREAT\n" + rule;
}

/* The getbind calls of one dump, in order. */
const media_fake_log_t one_dump_calls = {
	src_getbind(0x100),
	src_getbind(0x101),
	src_getbind(0x102),
};

/* The call log keeps the first calls only, so every call is checked as it
 * is made: it must be the next of one dump's calls.  Entries run under
 * media_lock, one dump at a time, so the count needs no lock of its own. */
struct call_order {
	unsigned long calls = 0;
	unsigned long out_of_turn = 0;

	static void check(const media_fake_call *call, void *arg)
	{
		call_order *o = static_cast<call_order *>(arg);
		if (*call != one_dump_calls[o->calls++ % one_dump_calls.size()])
			o->out_of_turn++;
	}
};

struct reader {
	explicit reader(unsigned long p) : piece(p) {}
	unsigned long piece;
	unsigned dumps = 0;
	unsigned wrong = 0;
	std::string first_wrong;
	long open_error = 0;
};

class ConcurrentStatus : public HostTest
{
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		host_clock_set_rate("pts_clk", pts_rate);
		ASSERT_EQ(host_module_load(), 0);

		/* vpu0 -> enc3 at 1280x720, vpu1 -> VOU, vpu2 unbound,
		 * vpu3 never created. */
		ASSERT_EQ(media_fake_register_src(0x100, 1280, 720), 0);
		ASSERT_EQ(media_fake_register_src(0x101, 720, 576), 0);
		ASSERT_EQ(media_fake_register_src(0x102, 640, 480), 0);
		ASSERT_EQ(media_fake_register_dst(0x103, 1280, 720), 0);
		ASSERT_EQ(media_fake_register_dst(MEDIA_DST_VOU, 720, 576), 0);
		media_fake_src_set_peer(0x100, media_fake_dst(0x103));
		media_fake_src_set_peer(0x101, media_fake_dst(MEDIA_DST_VOU));
		host_log_clear();
	}
};

TEST_F(ConcurrentStatus, EveryReaderGetsWholeDumpsOneAfterTheOther)
{
	const std::string want = expected_dump();
	std::vector<reader> readers = { reader(1), reader(7), reader(64),
					reader(4096) };
	std::latch start(readers.size() + 2);
	bounded_threads threads("status-file readers");

	/* One dump alone first: the text and the calls it makes. */
	int fd = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(read_all(fd), want);
	ASSERT_EQ(host_close(fd), 0);
	ASSERT_EQ(media_fake_log(), one_dump_calls);
	call_order order;
	media_fake_set_hook(call_order::check, &order);

	for (reader &r : readers)
		threads.add([&r, &want, &start] {
			start.arrive_and_wait();
			for (unsigned i = 0; i < dumps_each; i++) {
				int fd = host_open(MEDIA_PROC_PATH);
				if (fd < 0) {
					r.open_error = fd;
					return;
				}
				std::string got = read_all(fd, r.piece);
				host_close(fd);
				r.dumps++;
				if (got != want && r.wrong++ == 0)
					r.first_wrong = got;
			}
		});

	/* Writes share no state with the dumps and take no lock. */
	long write_result = 0;
	threads.add([&write_result, &start] {
		char bytes[255] = { 'x' };
		int fd = host_open(MEDIA_PROC_PATH);
		start.arrive_and_wait();
		for (unsigned i = 0; i < writes && fd >= 0; i++) {
			long n = host_write(fd, bytes, sizeof(bytes));
			if (n != (long)sizeof(bytes)) {
				write_result = n;
				break;
			}
			write_result = n;
		}
		host_close(fd);
	});

	start.arrive_and_wait();
	threads.join();

	unsigned total = 0;
	for (const reader &r : readers) {
		SCOPED_TRACE(testing::Message() << "pieces of " << r.piece);
		EXPECT_EQ(r.open_error, 0);
		EXPECT_EQ(r.dumps, dumps_each);
		EXPECT_EQ(r.wrong, 0u) << "first wrong dump:\n"
				       << r.first_wrong;
		total += r.dumps;
	}
	EXPECT_EQ(write_result, 255);

	media_fake_set_hook(nullptr, nullptr);
	EXPECT_EQ(order.calls, total * one_dump_calls.size());
	EXPECT_EQ(order.out_of_turn, 0u) << "dumps mixed their calls";
	EXPECT_EQ(host_log_line_count(), 0u) << "dumps and short writes log "
						"nothing";
}

/* A reader that holds its file open across many dumps of other readers
 * still gets its one dump and then the end of the file. */
TEST_F(ConcurrentStatus, AnOpenFileKeepsItsOwnDumpWhileOthersRead)
{
	const std::string want = expected_dump();
	int slow = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(slow, 0);
	char head[10];
	ASSERT_EQ(host_read(slow, head, sizeof(head)), (long)sizeof(head));

	bounded_threads threads("status-file readers");
	std::vector<unsigned> wrong(3, 0);
	for (unsigned t = 0; t < wrong.size(); t++)
		threads.add([&, t] {
			for (unsigned i = 0; i < 30; i++) {
				int fd = host_open(MEDIA_PROC_PATH);
				if (fd < 0 || read_all(fd, 33) != want)
					wrong[t]++;
				host_close(fd);
			}
		});
	threads.join();

	EXPECT_EQ(std::string(head, sizeof(head)) + read_all(slow, 5), want);
	char more;
	EXPECT_EQ(host_read(slow, &more, 1), 0);
	EXPECT_EQ(host_close(slow), 0);
	EXPECT_EQ(wrong, std::vector<unsigned>(3, 0));
}

} /* namespace */
