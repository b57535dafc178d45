/*
 * The frame encoder driver's own tests: example_chip.ko loaded with
 * host_insmod beside media_process, its block declared with the model
 * of example_chip_model.c, all on the kit's virtual clock, so that a
 * 100 ms watchdog takes no real time and every run is the same.
 */
#include <gtest/gtest.h>

#include <media_host.h>
#include <media_process.h>
#include <media_process_testing.h>
#include <media_process_testing_gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "example_chip.h"

extern "C" const struct host_reg_model media_host_model;

/* Beside the record's type, where the matchers look for them. */
static bool operator==(const exchip_frame &a, const exchip_frame &b)
{
	return a.seq == b.seq && a.status == b.status && a.length == b.length;
}

static void PrintTo(const exchip_frame &f, std::ostream *os)
{
	*os << "{seq " << f.seq << ", status " << f.status << ", length "
	    << f.length << "}";
}

namespace
{

const char *const module_file = EXAMPLE_CHIP_KO;
const uint32_t regs = 0xe0400000;
const unsigned line = 50;
const uint64_t ms = 1000000;

media_fake_io wr(uint32_t offset, uint32_t value)
{
	return { MEDIA_FAKE_IO_WRITE, 4, regs + offset, value };
}

media_fake_io rd(uint32_t offset, uint32_t value)
{
	return { MEDIA_FAKE_IO_READ, 4, regs + offset, value };
}

bool log_has(const std::string &text)
{
	return std::string(host_log()).find(text) != std::string::npos;
}

std::string proc_interrupts()
{
	char buf[4096];
	host_proc_interrupts(buf, sizeof(buf));
	return buf;
}

/* A fresh machine with media_process and the driver loaded, and the
 * block declared with its model: the probe ran when it was added. */
class ExampleChip : public ::testing::Test
{
protected:
	void SetUp() override
	{
		host_reset();
		media_fake_reset();
		ASSERT_TRUE(host_time_is_virtual());
		ASSERT_EQ(host_module_load(), 0);
		/* media_process's own mappings, the PTS counter's. */
		mapped = host_iomem_mapped();
		ASSERT_EQ(host_insmod(module_file, nullptr), 0) << host_log();
	}

	void TearDown() override
	{
		if (fd >= 0)
			host_close(fd);
		if (loaded) {
			EXPECT_EQ(host_rmmod("example_chip"), 0);
		}
		/* Whatever the test did, the debug kernel found no fault of
		 * the driver's: no sleep in atomic context, no lock taken
		 * both ways, nothing left behind at rmmod. */
		for (const char *report :
		     { "BUG:", "WARNING:", "inconsistent lock state", "still" })
			EXPECT_FALSE(log_has(report)) << host_log();
		host_device_remove("example_chip", -1);
		host_reset();
	}

	int add_block(const struct host_reg_model *model = &media_host_model)
	{
		struct host_device d = {};
		d.name = "example_chip";
		d.id = -1;
		d.mem_count = 1;
		d.mem[0] = { regs, 0x1000, nullptr, model, nullptr };
		d.irq_count = 1;
		d.irq[0] = { line, nullptr };
		return host_device_add(&d);
	}

	/* Declares the block and opens the driver's device. */
	void probe(int flags = O_RDWR)
	{
		ASSERT_EQ(add_block(), 0);
		ASSERT_GT(host_device_driver("example_chip", nullptr, 0), 0)
			<< host_log();
		fd = host_open_flags("/dev/example_chip", flags);
		ASSERT_GE(fd, 0) << host_log();
		media_fake_io_clear();
	}

	long queue(uint32_t seq, uint32_t size)
	{
		struct exchip_job job = { seq, size };
		long ret =
			host_ioctl(fd, EXCHIP_IOC_QUEUE, (unsigned long)&job);
		/* The work item it scheduled runs before the clock moves. */
		host_time_advance(0);
		return ret;
	}

	struct exchip_stats stats()
	{
		struct exchip_stats s = {};
		EXPECT_EQ(host_ioctl(fd, EXCHIP_IOC_STATS, (unsigned long)&s),
			  0);
		return s;
	}

	/* The frames a read gives, or its error as one record of seq ~0. */
	std::vector<exchip_frame> read_frames(unsigned long max = 8)
	{
		std::vector<exchip_frame> f(max);
		long n = host_read(fd, f.data(), max * sizeof(exchip_frame));
		if (n < 0)
			return { { ~0u, (int32_t)n, 0 } };
		f.resize((size_t)n / sizeof(exchip_frame));
		return f;
	}

	/* The frame buffer's bus address, as the driver gave it the
	 * block. */
	uint32_t fb_bus()
	{
		uint32_t bus = 0;
		EXPECT_EQ(host_reg_peek(regs + EXCHIP_FB, 4, &bus), 0);
		return bus;
	}

	/* Removes the driver's module, as a test that checks its removal
	 * does. */
	void rmmod()
	{
		ASSERT_EQ(host_rmmod("example_chip"), 0) << host_log();
		loaded = false;
	}

	int fd = -1;
	int mapped = 0;
	bool loaded = true;
};

TEST_F(ExampleChip, FrameFinishesAndWakesTheReader)
{
	probe(O_RDWR | O_NONBLOCK);
	EXPECT_EQ(host_poll(fd) & 0x1, 0);
	EXPECT_EQ(read_frames(),
		  (std::vector<exchip_frame>{ { ~0u, -EAGAIN, 0 } }));
	ASSERT_EQ(queue(7, 1000), 0);
	/* The work item started the frame: job, size, interrupt, start. */
	EXPECT_EQ(
		media_fake_io_log(),
		(media_fake_io_log_t{ wr(EXCHIP_JOB, 7), wr(EXCHIP_SIZE, 1000),
				      wr(EXCHIP_IRQ_EN, EXCHIP_STATUS_DONE),
				      wr(EXCHIP_CTRL, EXCHIP_CTRL_START) }));
	media_fake_io_clear();

	/* Not before the block's 5 ms. */
	host_time_advance(EXCHIP_FRAME_NS - 1);
	EXPECT_EQ(host_poll(fd) & 0x1, 0);
	EXPECT_EQ(host_irq_count(line), 0);
	host_time_advance(1);
	EXPECT_EQ(host_irq_count(line), 1);
	EXPECT_EQ(host_poll(fd) & 0x41, 0x41);
	/* The handler read the status and the result, and cleared DONE. */
	EXPECT_EQ(
		media_fake_io_log(),
		(media_fake_io_log_t{ rd(EXCHIP_STATUS, EXCHIP_STATUS_DONE),
				      rd(EXCHIP_RESULT, 507),
				      wr(EXCHIP_STATUS, EXCHIP_STATUS_DONE) }));
	EXPECT_EQ(read_frames(), (std::vector<exchip_frame>{ { 7, 0, 507 } }));
	EXPECT_EQ(host_poll(fd) & 0x1, 0);
	struct exchip_stats s = stats();
	EXPECT_EQ(s.frames, 1u);
	EXPECT_EQ(s.timeouts, 0u);
	EXPECT_EQ(s.spurious, 0u);
	EXPECT_NE(proc_interrupts().find("example_chip"), std::string::npos);
}

TEST_F(ExampleChip, QueuedFramesRunOneAfterAnotherInOrder)
{
	probe();
	for (uint32_t seq = 1; seq <= 3; seq++)
		ASSERT_EQ(queue(seq, 100 * seq), 0);
	/* A blocking read sleeps until the first frame: the clock moves to
	 * the block's interrupt at once. */
	EXPECT_EQ(read_frames(), (std::vector<exchip_frame>{ { 1, 0, 51 } }));
	EXPECT_EQ(host_time_now(), EXCHIP_FRAME_NS);
	host_time_advance(2 * EXCHIP_FRAME_NS);
	EXPECT_EQ(read_frames(),
		  (std::vector<exchip_frame>{ { 2, 0, 102 }, { 3, 0, 153 } }));
	EXPECT_EQ(host_irq_count(line), 3);
	/* Each start waited for the last frame's interrupt. */
	std::vector<uint32_t> started;
	for (const media_fake_io &io : media_fake_io_log())
		if (io.kind == MEDIA_FAKE_IO_WRITE &&
		    io.addr == regs + EXCHIP_JOB)
			started.push_back(io.value);
	EXPECT_EQ(started, (std::vector<uint32_t>{ 1, 2, 3 }));
	EXPECT_EQ(stats().frames, 3u);
}

/* A signal sent to the task asleep in the read breaks the driver's wait
 * (-ERESTARTSYS, which a program sees as EINTR or a restart) and loses
 * nothing: the next read waits again and gets the frame. */
TEST_F(ExampleChip, SignalBreaksASleepingReadAndLosesNoFrame)
{
	probe();
	const long restart_sys = -512; /* ERESTARTSYS */
	std::atomic<int> tid{ 0 };
	std::atomic<long> first{ 0 };
	std::atomic<bool> first_done{ false };
	std::vector<exchip_frame> second;
	std::thread reader([&] {
		tid = (int)syscall(SYS_gettid);
		std::vector<exchip_frame> got = read_frames();
		first = got.size() == 1 && got[0].seq == ~0u ? got[0].status
							     : 0;
		first_done = true;
		second = read_frames();
	});
	auto sleeping = [&] {
		char path[64];
		snprintf(path, sizeof(path), "/proc/self/task/%d/syscall",
			 tid.load());
		FILE *f = fopen(path, "r");
		long nr = -1;
		if (f && fscanf(f, "%ld", &nr) != 1)
			nr = -1;
		if (f)
			fclose(f);
		return nr == SYS_futex;
	};
	auto until_sleeping = [&] {
		for (int i = 0; i < 20000 && !(tid && sleeping()); i++)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
		return sleeping();
	};
	ASSERT_TRUE(until_sleeping());
	EXPECT_EQ(host_signal(tid, SIGUSR1), 0);
	for (int i = 0; i < 20000 && !first_done; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(first.load(), restart_sys);
	/* Delivered as the read returned: the next one sleeps. */
	EXPECT_TRUE(until_sleeping());
	ASSERT_EQ(queue(7, 1000), 0);
	reader.join();
	EXPECT_EQ(second, (std::vector<exchip_frame>{ { 7, 0, 507 } }));
	EXPECT_EQ(host_signal(0x7ffffff0, SIGUSR1), -ESRCH);
}

/* Every open counts, every release takes it back, the last close of a
 * file included. */
TEST_F(ExampleChip, OpenFilesCountedUntilTheirRelease)
{
	probe();
	EXPECT_EQ(stats().files, 1u);
	int other = host_open("/dev/example_chip");
	ASSERT_GE(other, 0);
	EXPECT_EQ(stats().files, 2u);
	EXPECT_EQ(host_close(other), 0);
	EXPECT_EQ(stats().files, 1u);
}

TEST_F(ExampleChip, HungBlockTripsTheWatchdogAndTheNextFrameRuns)
{
	probe();
	ASSERT_EQ(host_reg_poke(regs + EXCHIP_MODEL_HANG, 4, 1), 0);
	ASSERT_EQ(queue(1, 100), 0);
	ASSERT_EQ(queue(2, 200), 0);
	host_time_advance(EXCHIP_WATCHDOG_MS * ms - 10 * ms);
	EXPECT_FALSE(log_has("timed out"));
	EXPECT_EQ(stats().timeouts, 0u);

	/* The block comes back for the next frame after its reset. */
	ASSERT_EQ(host_reg_poke(regs + EXCHIP_MODEL_HANG, 4, 0), 0);
	media_fake_io_clear();
	host_time_advance(10 * ms);
	EXPECT_TRUE(log_has("example_chip example_chip: frame 1 timed out "
			    "after 100 ms, resetting the block"))
		<< host_log();
	media_fake_io_log_t io = media_fake_io_log();
	ASSERT_GE(io.size(), 5u);
	EXPECT_EQ(io[0], wr(EXCHIP_CTRL, EXCHIP_CTRL_RESET));
	EXPECT_EQ(io[1], wr(EXCHIP_JOB, 2));
	EXPECT_EQ(io[4], wr(EXCHIP_CTRL, EXCHIP_CTRL_START));

	host_time_advance(EXCHIP_FRAME_NS);
	EXPECT_EQ(read_frames(),
		  (std::vector<exchip_frame>{ { 1, -ETIMEDOUT, 0 },
					      { 2, 0, 102 } }));
	struct exchip_stats s = stats();
	EXPECT_EQ(s.timeouts, 1u);
	EXPECT_EQ(s.frames, 1u);
	/* The second frame's watchdog was stopped by its interrupt. */
	host_time_advance(EXCHIP_WATCHDOG_MS * ms);
	EXPECT_EQ(stats().timeouts, 1u);
}

TEST_F(ExampleChip, InterruptStormIsRefusedAndTheLineDisabled)
{
	probe();
	ASSERT_EQ(host_reg_poke(regs + EXCHIP_MODEL_STUCK, 4, 1), 0);
	/* Raised with no frame done: the handler says IRQ_NONE each time,
	 * and the kernel's check ends the storm. */
	EXPECT_EQ(host_irq_raise(line), 0);
	/* The storm runs on the machine's own thread: 100,000 deliveries,
	 * within a deadline of real time. */
	auto until =
		std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (host_irq_count(line) < 100000 &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	host_time_advance(0);
	EXPECT_EQ(host_irq_count(line), 100000);
	EXPECT_TRUE(log_has("irq 50: nobody cared")) << host_log();
	EXPECT_TRUE(log_has("exchip_interrupt"));
	EXPECT_TRUE(log_has("Disabling IRQ #50"));
	struct exchip_stats s = stats();
	EXPECT_EQ(s.spurious, 100000u);
	EXPECT_EQ(s.frames, 0u);

	/* With its line off, a frame is caught by the watchdog. */
	ASSERT_EQ(host_reg_poke(regs + EXCHIP_MODEL_STUCK, 4, 0), 0);
	ASSERT_EQ(queue(9, 10), 0);
	host_time_advance(EXCHIP_WATCHDOG_MS * ms);
	EXPECT_EQ(read_frames(),
		  (std::vector<exchip_frame>{ { 9, -ETIMEDOUT, 0 } }));
}

TEST_F(ExampleChip, FullQueueRefusesAndBadCallsChangeNothing)
{
	probe();
	for (uint32_t seq = 0; seq < 16; seq++)
		ASSERT_EQ(queue(seq, 10), 0);
	EXPECT_EQ(host_poll(fd) & 0x4, 0);
	EXPECT_EQ(queue(16, 10), -EBUSY);
	EXPECT_EQ(host_ioctl(fd, EXCHIP_IOC_QUEUE, 0), -EFAULT);
	EXPECT_EQ(host_ioctl(fd, 0x7801, 0), -ENOTTY);
	char small[4];
	EXPECT_EQ(host_read(fd, small, sizeof(small)), -EINVAL);
	EXPECT_EQ(stats().queued, 15u); /* one is on the block */
	host_time_advance(16 * EXCHIP_FRAME_NS);
	EXPECT_EQ(read_frames(16).size(), 16u);
	EXPECT_EQ(host_poll(fd) & 0x4, 0x4);
}

TEST_F(ExampleChip, RemovedWithFramesPendingStopsTheBlockAndLeavesNothing)
{
	probe();
	for (uint32_t seq = 1; seq <= 4; seq++)
		ASSERT_EQ(queue(seq, 10), 0);
	ASSERT_EQ(host_close(fd), 0);
	fd = -1;
	media_fake_io_clear();
	host_log_clear();
	rmmod();
	EXPECT_EQ(media_fake_io_log(),
		  (media_fake_io_log_t{ wr(EXCHIP_IRQ_EN, 0),
					wr(EXCHIP_CTRL, EXCHIP_CTRL_RESET) }));
	EXPECT_TRUE(log_has("example_chip: 4 frames dropped")) << host_log();
	EXPECT_EQ(host_iomem_mapped(), mapped);
	EXPECT_EQ(proc_interrupts().find("example_chip"), std::string::npos);
	EXPECT_EQ(host_device_driver("example_chip", nullptr, 0), 0);
	/* The raise the block had due finds no handler, and nothing calls
	 * into the module that is gone. */
	host_time_advance(EXCHIP_WATCHDOG_MS * ms);
	EXPECT_EQ(host_open("/dev/example_chip"), -ENOENT);
}

TEST_F(ExampleChip, EncoderChannelTakesOneSourceAndGoesWithTheModule)
{
	/* The media software's order: the control device first (its open
	 * clears the tables), then the driver's device. */
	int control = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(control, 0);
	ASSERT_EQ(media_fake_register_src(0x100, 1920, 1080), 0);
	ASSERT_EQ(media_fake_register_src(0x101, 1920, 1080), 0);
	probe();
	media_bind_param p = { 0x100, 0x106 };
	EXPECT_EQ(host_ioctl(control, MEDIA_IOC_BIND, (unsigned long)&p), 0)
		<< host_log();
	p = { 0x101, 0x106 };
	EXPECT_EQ(host_ioctl(control, MEDIA_IOC_BIND, (unsigned long)&p),
		  -EBUSY);
	p = { 0, 0x106 };
	EXPECT_EQ(host_ioctl(control, MEDIA_IOC_GETBIND, (unsigned long)&p), 0);
	EXPECT_EQ(p.src, 0x100u);

	/* Gone with the module: the channel is no one's. */
	ASSERT_EQ(host_close(fd), 0);
	fd = -1;
	rmmod();
	p = { 0, 0x106 };
	EXPECT_EQ(host_ioctl(control, MEDIA_IOC_GETBIND, (unsigned long)&p),
		  MEDIA_ERR_BAD_CHAN);
	host_close(control);
}

/* The block's output appears in a program's view of the frame buffer
 * as the frame ends, made from the input the program wrote there: the
 * same bytes the device reaches at the bus address, with no copy. */
TEST_F(ExampleChip, MappedFrameBufferShowsTheBlocksOutput)
{
	probe();
	void *view = nullptr;
	ASSERT_EQ(host_mmap_view(fd, EXCHIP_FB_SIZE, 0, 1, &view), 0)
		<< host_log();
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(stats().mapped, 1u);
	auto *fb = static_cast<uint8_t *>(view);
	for (uint32_t i = 0; i < EXCHIP_FB_IN; i++)
		fb[EXCHIP_FB_IN + i] = (uint8_t)(i * 7 + 1);

	ASSERT_EQ(queue(0x35, 1000), 0);
	host_time_advance(EXCHIP_FRAME_NS - 1);
	EXPECT_EQ(fb[0], 0) << "no output before the frame ends";
	host_time_advance(1);
	EXPECT_EQ(read_frames(),
		  (std::vector<exchip_frame>{ { 0x35, 0, 553 } }));
	size_t wrong = 0;
	for (uint32_t i = 0; i < 553; i++)
		wrong += fb[i] != (uint8_t)((i * 7 + 1) ^ 0x35);
	EXPECT_EQ(wrong, 0u);
	EXPECT_EQ(fb[553], 0) << "the output is as long as the frame";

	/* The device's side and the view are one memory. */
	uint8_t seen[4] = {};
	ASSERT_EQ(host_dma_read(fb_bus(), seen, sizeof(seen)), 0);
	EXPECT_EQ(0, memcmp(seen, fb, sizeof(seen)));
	const uint8_t poked[] = { 0xde, 0xad };
	ASSERT_EQ(host_dma_write(fb_bus() + 100, poked, sizeof(poked)), 0);
	EXPECT_EQ(fb[100], 0xde);
	EXPECT_EQ(fb[101], 0xad);

	EXPECT_EQ(host_munmap(view, EXCHIP_FB_SIZE), 0);
	EXPECT_EQ(stats().mapped, 0u);
	EXPECT_EQ(host_mmap_areas(), 0);
}

struct map_row {
	const char *what;
	unsigned long length, pgoff;
	int writable;
	int result;
};

class MapCases : public ExampleChip,
		 public ::testing::WithParamInterface<map_row>
{
};

/* The pages a view shows start at the page asked for; what lies outside
 * the buffer is refused as the driver's check refuses it. */
TEST_P(MapCases, MapsTheFrameBuffersPages)
{
	const map_row &r = GetParam();
	probe();
	uint8_t mark[EXCHIP_FB_SIZE / 4096];
	for (uint32_t page = 0; page < sizeof(mark); page++) {
		mark[page] = (uint8_t)(0xa0 + page);
		ASSERT_EQ(
			host_dma_write(fb_bus() + page * 4096, &mark[page], 1),
			0);
	}
	void *view = nullptr;
	EXPECT_EQ(host_mmap_view(fd, r.length, r.pgoff, r.writable, &view),
		  r.result);
	if (r.result != 0) {
		EXPECT_EQ(view, nullptr);
		EXPECT_EQ(stats().mapped, 0u);
		EXPECT_EQ(host_mmap_areas(), 0);
		return;
	}
	const auto *fb = static_cast<const uint8_t *>(view);
	for (unsigned long page = 0; page < r.length / 4096; page++)
		EXPECT_EQ(fb[page * 4096], mark[r.pgoff + page]) << page;
	EXPECT_EQ(stats().mapped, 1u);
	EXPECT_EQ(host_munmap(view, r.length), 0);
	EXPECT_EQ(stats().mapped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
	Map, MapCases,
	::testing::Values(map_row{ "whole", 8192, 0, 1, 0 },
			  map_row{ "read_only", 8192, 0, 0, 0 },
			  map_row{ "input_page", 4096, 1, 1, 0 },
			  map_row{ "past_the_end", 8192, 1, 1, -EINVAL },
			  map_row{ "after_the_buffer", 4096, 2, 1, -EINVAL },
			  map_row{ "no_whole_page", 100, 0, 1, -EINVAL },
			  map_row{ "nothing", 0, 0, 1, -EINVAL },
			  map_row{ "offset_overflows", 8192, ~0ul, 1,
				   -EOVERFLOW }),
	[](const ::testing::TestParamInfo<map_row> &info) {
		return std::string(info.param.what);
	});

/* munmap of part of an area splits it as the kernel does: the new part
 * is opened, the part unmapped closed; the rest still shows the
 * buffer. */
TEST_F(ExampleChip, PartialUnmapSplitsTheArea)
{
	probe();
	void *view = nullptr;
	ASSERT_EQ(host_mmap_view(fd, EXCHIP_FB_SIZE, 0, 1, &view), 0);
	auto *fb = static_cast<uint8_t *>(view);
	EXPECT_EQ(host_munmap(fb, 4096), 0);
	EXPECT_EQ(stats().mapped, 1u);
	EXPECT_EQ(host_mmap_areas(), 1);
	fb[EXCHIP_FB_IN] = 0x5a;
	uint8_t in = 0;
	ASSERT_EQ(host_dma_read(fb_bus() + EXCHIP_FB_IN, &in, 1), 0);
	EXPECT_EQ(in, 0x5a);

	/* Another area cut short at its end: it is split too. */
	void *second = nullptr;
	ASSERT_EQ(host_mmap_view(fd, EXCHIP_FB_SIZE, 0, 1, &second), 0);
	EXPECT_EQ(stats().mapped, 2u);
	EXPECT_EQ(host_munmap(static_cast<uint8_t *>(second) + 4096, 4096), 0);
	EXPECT_EQ(stats().mapped, 2u);
	EXPECT_EQ(host_munmap(second, 4096), 0);
	EXPECT_EQ(host_munmap(fb + EXCHIP_FB_IN, 4096), 0);
	EXPECT_EQ(stats().mapped, 0u);
	EXPECT_EQ(host_munmap(fb, 1), 0) << "nothing mapped there: no error";
	EXPECT_EQ(host_munmap(fb + 1, 4096), -EINVAL);
}

/* An area holds its file: closing the descriptor leaves the mapping
 * working and the module in use until the area goes. */
TEST_F(ExampleChip, AreaHoldsTheFileUntilUnmapped)
{
	probe();
	void *view = nullptr;
	ASSERT_EQ(host_mmap_view(fd, EXCHIP_FB_SIZE, 0, 1, &view), 0);
	ASSERT_EQ(host_close(fd), 0);
	fd = -1;
	EXPECT_EQ(host_rmmod("example_chip"), -EBUSY);
	auto *fb = static_cast<uint8_t *>(view);
	fb[EXCHIP_FB_IN] = 0x11;
	fd = host_open("/dev/example_chip");
	ASSERT_GE(fd, 0);
	ASSERT_EQ(queue(2, 2), 0);
	host_time_advance(EXCHIP_FRAME_NS);
	EXPECT_EQ(fb[0], 0x11 ^ 2);
	EXPECT_EQ(stats().mapped, 1u);
	ASSERT_EQ(host_close(fd), 0);
	fd = -1;
	EXPECT_EQ(host_munmap(view, EXCHIP_FB_SIZE), 0);
	rmmod();
}

struct probe_row {
	const char *what;
	const char *service; /* made to fail, or null */
	long result;
	bool model;	    /* the block answers its id */
	const char *logged; /* why the probe failed */
};

class ProbeFails : public ExampleChip,
		   public ::testing::WithParamInterface<probe_row>
{
};

TEST_P(ProbeFails, ReleasesWhatItTook)
{
	const probe_row &r = GetParam();
	if (r.service) {
		ASSERT_EQ(host_fail(r.service, r.result), 0);
	}
	ASSERT_EQ(add_block(r.model ? &media_host_model : nullptr), 0);
	host_fail(r.service ? r.service : "kmalloc", 0);
	EXPECT_EQ(host_device_driver("example_chip", nullptr, 0), 0);
	EXPECT_TRUE(log_has(r.logged)) << host_log();
	EXPECT_EQ(host_iomem_mapped(), mapped);
	EXPECT_EQ(proc_interrupts().find("example_chip"), std::string::npos);
	EXPECT_EQ(host_open("/dev/example_chip"), -ENOENT);
	/* The frame buffer went back (or was never taken). */
	uint8_t byte;
	EXPECT_EQ(host_dma_read(fb_bus(), &byte, 1), -EFAULT);
	/* The device probes again once the fault is gone. */
	if (r.model) {
		ASSERT_EQ(host_device_remove("example_chip", -1), 0);
		ASSERT_EQ(add_block(), 0);
		EXPECT_GT(host_device_driver("example_chip", nullptr, 0), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Probe, ProbeFails,
	::testing::Values(
		probe_row{ "no_memory", "kmalloc", 1, true,
			   "probe of example_chip failed with error -12" },
		probe_row{ "no_mapping", "__arm_ioremap", 1, true,
			   "probe of example_chip failed with error -12" },
		probe_row{ "no_frame_buffer", "dma_alloc_coherent", 1, true,
			   "probe of example_chip failed with error -12" },
		/* The kernel says nothing of -ENODEV: the driver does. */
		probe_row{ "no_block", nullptr, 0, false,
			   "example_chip example_chip: no block here: id 0" },
		probe_row{ "no_device_node", "misc_register", -EBUSY, true,
			   "probe of example_chip failed with error -16" }),
	[](const ::testing::TestParamInfo<probe_row> &info) {
		return std::string(info.param.what);
	});

} // namespace

/* Waiting on the device as poll(2) does, on the virtual clock: the wait
 * moves the clock on to the next event while it sleeps, and ends at the
 * frame's interrupt or at the timeout, whichever comes first. */
struct poll_wait_row {
	const char *name;
	bool queue; /* a frame is queued before the wait */
	int events;
	long timeout_ms;
	int result;
	uint64_t at_least_ns, before_ns; /* the clock when it returns */
};

class ExampleChipPollWait : public ExampleChip,
			    public ::testing::WithParamInterface<poll_wait_row>
{
};

TEST_P(ExampleChipPollWait, EndsAtTheFrameOrTheTimeout)
{
	const poll_wait_row &r = GetParam();
	probe();
	if (r.queue) {
		ASSERT_EQ(queue(3, 100), 0);
	}
	uint64_t start = host_time_now();
	EXPECT_EQ(host_poll_wait(fd, r.events, r.timeout_ms), r.result);
	uint64_t took = host_time_now() - start;
	EXPECT_GE(took, r.at_least_ns);
	EXPECT_LT(took, r.before_ns);
}

INSTANTIATE_TEST_SUITE_P(
	Rows, ExampleChipPollWait,
	::testing::Values(poll_wait_row{ "frame_first", true, 0x1, 100, 0x1,
					 EXCHIP_FRAME_NS, EXCHIP_FRAME_NS + 1 },
			  poll_wait_row{ "no_limit", true, 0x1, -1, 0x1,
					 EXCHIP_FRAME_NS, EXCHIP_FRAME_NS + 1 },
			  poll_wait_row{ "timeout_first", false, 0x1, 30, 0,
					 30 * ms, 60 * ms },
			  poll_wait_row{ "no_wait", false, 0x1, 0, 0, 0, 1 },
			  poll_wait_row{ "writable_now", true, 0x4, 100, 0x4, 0,
					 1 }),
	[](const ::testing::TestParamInfo<poll_wait_row> &i) {
		return std::string(i.param.name);
	});

TEST_F(ExampleChip, PollWaitOfAClosedDescriptor)
{
	EXPECT_EQ(host_poll_wait(999, 0x1, 10), -9);
}

/* A watch hears every wake-up of the queue the driver's poll named, and
 * none after its end. */
TEST_F(ExampleChip, PollWatchHearsEachWakeUp)
{
	probe();
	std::atomic<int> heard{ 0 };
	struct host_poll_watch *w = nullptr;
	EXPECT_EQ(host_poll_watch(
			  fd, 0,
			  [](void *arg) {
				  (*static_cast<std::atomic<int> *>(arg))++;
			  },
			  &heard, &w) &
			  0x1,
		  0);
	ASSERT_NE(w, nullptr);
	ASSERT_EQ(queue(1, 100), 0);
	host_time_advance(EXCHIP_FRAME_NS);
	EXPECT_EQ(heard.load(), 1);
	EXPECT_EQ(host_poll_watch_mask(w) & 0x1, 0x1);
	ASSERT_EQ(queue(2, 100), 0);
	host_time_advance(EXCHIP_FRAME_NS);
	EXPECT_EQ(heard.load(), 2);
	host_poll_watch_end(w);
	ASSERT_EQ(queue(3, 100), 0);
	host_time_advance(EXCHIP_FRAME_NS);
	EXPECT_EQ(heard.load(), 2);
	EXPECT_EQ(stats().frames, 3u);
}

/* A driver without a poll never wakes a watch: none is made. */
TEST_F(ExampleChip, PollWatchOfAFileWithoutPoll)
{
	int status = host_open_flags("/proc/driver/media_process", O_RDONLY);
	ASSERT_GE(status, 0);
	struct host_poll_watch *w = nullptr;
	EXPECT_EQ(host_poll_watch(
			  status, 0, [](void *) {}, nullptr, &w),
		  0x145);
	EXPECT_EQ(w, nullptr);
	EXPECT_EQ(host_poll_watch(
			  999, 0, [](void *) {}, nullptr, &w),
		  -9);
	EXPECT_EQ(w, nullptr);
	host_close(status);
}

/* ---- Asynchronous notice: SIGIO at each finished frame ---- */

std::atomic<int> sigio_count{ 0 }, sigusr1_count{ 0 };

/* The signals the driver's kill_fasync sent, counted; the owner is this
 * process. */
class ExampleChipAsync : public ExampleChip
{
protected:
	void SetUp() override
	{
		ExampleChip::SetUp();
		struct sigaction sa = {};
		sa.sa_handler = [](int sig) {
			(sig == SIGIO ? sigio_count : sigusr1_count)++;
		};
		sigaction(SIGIO, &sa, &old_io);
		sigaction(SIGUSR1, &sa, &old_usr1);
		sigio_count = 0;
		sigusr1_count = 0;
	}
	void TearDown() override
	{
		ExampleChip::TearDown();
		sigaction(SIGIO, &old_io, nullptr);
		sigaction(SIGUSR1, &old_usr1, nullptr);
	}

	/* A frame queued and finished. */
	void frame(uint32_t seq)
	{
		ASSERT_EQ(queue(seq, 100), 0);
		host_time_advance(EXCHIP_FRAME_NS);
	}

	/* The count once it reaches want, or after a second of waiting. */
	static int reaches(std::atomic<int> &count, int want)
	{
		auto until = std::chrono::steady_clock::now() +
			     std::chrono::seconds(1);
		while (count.load() < want &&
		       std::chrono::steady_clock::now() < until)
			std::this_thread::yield();
		return count.load();
	}

	struct sigaction old_io = {}, old_usr1 = {};
};

TEST_F(ExampleChipAsync, SigioAtEachFrameWhileAsync)
{
	probe();
	ASSERT_EQ(host_fsetown(fd, (int)getpid()), 0);
	/* Not asked for yet: the frame signals no one. */
	frame(1);
	EXPECT_EQ(host_fasync(fd, -1), 0);
	ASSERT_EQ(host_fasync(fd, 1), 0);
	EXPECT_EQ(host_fasync(fd, -1), 1);
	frame(2);
	EXPECT_EQ(reaches(sigio_count, 1), 1);
	ASSERT_EQ(host_fasync(fd, 0), 0);
	frame(3);
	EXPECT_EQ(sigio_count.load(), 1) << "a frame after O_ASYNC was cleared";
	EXPECT_EQ(stats().frames, 3u);
}

TEST_F(ExampleChipAsync, OwnersSignalAndFioasync)
{
	probe();
	ASSERT_EQ(host_fsetown(fd, (int)getpid()), 0);
	ASSERT_EQ(host_fsetsig(fd, SIGUSR1), 0);
	int on = 1;
	ASSERT_EQ(host_ioctl(fd, 0x5452 /* FIOASYNC */, (unsigned long)&on), 0);
	EXPECT_EQ(host_fasync(fd, -1), 1);
	frame(1);
	EXPECT_EQ(reaches(sigusr1_count, 1), 1);
	EXPECT_EQ(sigio_count.load(), 0);
	EXPECT_EQ(host_fsetsig(fd, 65), -EINVAL);
	EXPECT_EQ(host_fsetown(999, 1), -EBADF);
	EXPECT_EQ(host_fasync(999, 1), -EBADF);
}

/* The last close takes the file off the driver's list: a frame after it
 * signals nobody, and the list is not left pointing at the file. */
TEST_F(ExampleChipAsync, LastCloseLeavesTheList)
{
	probe();
	int other = host_open_flags("/dev/example_chip", O_RDWR);
	ASSERT_GE(other, 0);
	ASSERT_EQ(host_fsetown(other, (int)getpid()), 0);
	ASSERT_EQ(host_fasync(other, 1), 0);
	EXPECT_EQ(host_close(other), 0);
	frame(1);
	EXPECT_EQ(sigio_count.load(), 0);
	EXPECT_EQ(stats().frames, 1u);
}

/* A watch for events is a program's wait: the virtual clock moves on by
 * itself to the frame's interrupt while it waits, and stops there. */
TEST_F(ExampleChip, PollWatchForEventsLetsTheClockMove)
{
	probe();
	ASSERT_EQ(queue(1, 100), 0);
	std::atomic<int> heard{ 0 };
	struct host_poll_watch *w = nullptr;
	EXPECT_EQ(host_poll_watch(
			  fd, 0x1,
			  [](void *arg) {
				  (*static_cast<std::atomic<int> *>(arg))++;
			  },
			  &heard, &w) &
			  0x1,
		  0);
	ASSERT_NE(w, nullptr);
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (heard.load() == 0 && std::chrono::steady_clock::now() < until)
		std::this_thread::yield();
	EXPECT_EQ(heard.load(), 1);
	EXPECT_EQ(host_poll_watch_mask(w) & 0x1, 0x1);
	/* Woken and not back: the clock waits at the interrupt. */
	EXPECT_EQ(host_time_now(), EXCHIP_FRAME_NS);
	host_poll_watch_end(w);
}
