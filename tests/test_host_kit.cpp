/* The host kit and the imitated kernel services under the module: the
 * log, files and descriptors, fault injection, reset, the counter, clocks,
 * time of day and copies from and to the calling process. */
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "asm/uaccess.h"
#include "linux/dma-mapping.h"
#include "linux/printk.h"
#include "linux/slab.h"
#include "linux/time.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

class HostKit : public HostTest
{
};

TEST_F(HostKit, RawLogKeepsEveryCallInOrderWithItsMarker)
{
	printk("<3>f %d: ", 12);
	printk("msg %s\n", "one");
	printk("plain");
	printk("<7>x\n");
	printk("%s", "");
	EXPECT_STREQ(host_log(), "<3>f 12: msg one\nplain<7>x\n");

	/* Long texts are kept whole. */
	std::string big(1000, 'z');
	printk("%s\n", big.c_str());
	EXPECT_EQ(std::string(host_log()),
		  "<3>f 12: msg one\nplain<7>x\n" + big + "\n");

	host_log_clear();
	EXPECT_STREQ(host_log(), "");
	EXPECT_EQ(host_log_line_count(), 0u);
}

/* A call formats into a small buffer first: a text that does not fit is
 * formatted again whole, its arguments read a second time, at every
 * length from where the buffer ends. */
TEST_F(HostKit, LongCallsAreKeptWholeAtEveryLength)
{
	for (size_t n : { 254u, 255u, 256u, 257u, 300u, 511u, 4096u }) {
		SCOPED_TRACE(n);
		host_log_clear();
		/* n bytes in all: the fill, a number and the newline. */
		std::string fill(n - 4, 'a');
		fill.back() = 'z';
		printk("%s%03d\n", fill.c_str(), 7);
		EXPECT_EQ(std::string(host_log()), fill + "007\n");
		EXPECT_EQ(std::string(host_log_line(0, nullptr)), fill + "007");
	}
}

struct lines_case {
	const char *what;
	std::vector<const char *> calls;
	std::vector<log_entry> lines;
};

TEST_F(HostKit, LogLinesFollowMarkersAndNewlines)
{
	const lines_case cases[] = {
		{ "prefix call, then message",
		  { "<5>f 1: ", "msg\n" },
		  { { 5, "f 1: msg" } } },
		{ "continued by the next call",
		  { "no newline", " continued\n" },
		  { { -1, "no newline continued" } } },
		{ "a marker begins a new line",
		  { "open", "<3>new\n" },
		  { { -1, "open" }, { 3, "new" } } },
		{ "a marker closes a marked line too",
		  { "<3>open", "<7>new\n" },
		  { { 3, "open" }, { 7, "new" } } },
		{ "a marker alone begins the line the next call fills",
		  { "<3>", "msg\n" },
		  { { 3, "msg" } } },
		{ "a marker and a newline: an empty line",
		  { "<6>\n" },
		  { { 6, "" } } },
		{ "several lines in one call",
		  { "a\nb\n" },
		  { { -1, "a" }, { -1, "b" } } },
		{ "the marker is the first line's only",
		  { "<7>x\ny\n" },
		  { { 7, "x" }, { -1, "y" } } },
		{ "the next call is a line of its own",
		  { "<4>x\n", "y\n" },
		  { { 4, "x" }, { -1, "y" } } },
		{ "a message beginning with a newline",
		  { "<3>f 2: ", "\nmedia: error.\n" },
		  { { 3, "f 2: " }, { -1, "media: error." } } },
		{ "levels 0 to 7 only",
		  { "<0>zero\n", "<8>eight\n", "<a>a\n" },
		  { { 0, "zero" }, { -1, "<8>eight" }, { -1, "<a>a" } } },
		{ "a marker split over two calls is text",
		  { "<3", ">x\n" },
		  { { -1, "<3>x" } } },
		{ "a marker inside a call is text",
		  { "mid <3> marker\n" },
		  { { -1, "mid <3> marker" } } },
		{ "an empty line", { "\n" }, { { -1, "" } } },
		{ "an empty call", { "" }, {} },
	};
	for (const lines_case &c : cases) {
		SCOPED_TRACE(c.what);
		host_log_clear();
		for (const char *call : c.calls)
			printk("%s", call);
		EXPECT_EQ(log_lines(), c.lines);
		EXPECT_EQ(host_log_line_count(), c.lines.size());
	}
}

TEST_F(HostKit, LogLinePastTheEndIsNull)
{
	printk("<5>one\n");
	int level = 99;
	EXPECT_STREQ(host_log_line(0, nullptr), "one");
	EXPECT_EQ(host_log_line(1, &level), nullptr);
	EXPECT_EQ(level, 99) << "left alone";
	EXPECT_EQ(host_log_line(UINT_MAX, &level), nullptr);
}

TEST_F(HostKit, OpeningWhatIsNotThereFails)
{
	const char *const paths[] = {
		"/dev/none",
		"/dev/",
		"/dev",
		"/dev/media_process/x",
		"/dev/media_process ",
		"/dev//media_process",
		"dev/media_process",
		"/proc/media_process",
		"/proc/driver",
		"/proc/driver/",
		"/proc/driver/media_process/",
		"/proc/driver/media_processes",
		"/sys/driver/media_process",
		"",
	};
	ASSERT_EQ(host_module_load(), 0);
	host_log_clear();
	for (const char *path : paths)
		EXPECT_EQ(host_open(path), -2) << '"' << path << '"';
	EXPECT_EQ(host_open(nullptr), -14);
	EXPECT_STREQ(host_log(), "") << "no open operation ran";

	ASSERT_EQ(host_module_unload(), 0);
	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -2);
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -2);
}

TEST_F(HostKit, BadDescriptorsAreRefused)
{
	ASSERT_EQ(host_module_load(), 0);
	int closed = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(closed, 0);
	ASSERT_EQ(host_close(closed), 0);
	char buf[8] = {};

	for (int fd : { -1, 0, 1, 2, closed, 99, INT_MAX, INT_MIN }) {
		SCOPED_TRACE(fd);
		EXPECT_EQ(host_close(fd), -9);
		EXPECT_EQ(host_ioctl(fd, MEDIA_IOC_GET_VERSION,
				     (unsigned long)buf),
			  -9);
		EXPECT_EQ(host_read(fd, buf, sizeof(buf)), -9);
		EXPECT_EQ(host_write(fd, buf, sizeof(buf)), -9);
	}
}

TEST_F(HostKit, DescriptorsAreTheLowestFreeNumbers)
{
	ASSERT_EQ(host_module_load(), 0);
	/* Past the first few thousand numbers too. */
	const int many = 5000;
	open_file_limit limit(many + 100);
	ASSERT_TRUE(limit.ok()) << "the hard open-file limit is too low";
	std::vector<int> fds;
	for (int i = 0; i < many; i++) {
		fds.push_back(host_open(MEDIA_PROC_PATH));
		ASSERT_EQ(fds.back(), 3 + i) << "from 3 up, in order";
	}
	for (int fd : { 4, 4099, 4100, 3 })
		ASSERT_EQ(host_close(fd), 0);
	for (int fd : { 3, 4, 4099, 4100, many + 3 })
		EXPECT_EQ(host_open(MEDIA_PROC_PATH), fd);
	EXPECT_EQ(host_read(4099, nullptr, 0), 0) << "a working file";
}

TEST_F(HostKit, OpensStopAtTheOpenFileLimit)
{
	ASSERT_EQ(host_module_load(), 0);
	open_file_limit limit(8);
	ASSERT_TRUE(limit.ok());
	for (int fd = 3; fd < 8; fd++)
		ASSERT_EQ(host_open(MEDIA_PROC_PATH), fd);
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -24);
	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -24);
	EXPECT_EQ(host_close(5), 0);
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), 5) << "a closed number is free";
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -24);
}

TEST_F(HostKit, OperationsAFileLacksAreInvalid)
{
	ASSERT_EQ(host_module_load(), 0);
	int dev = host_open(MEDIA_DEVICE_PATH);
	int proc = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(dev, 0);
	ASSERT_GE(proc, 0);
	EXPECT_NE(dev, proc);
	host_log_clear();
	char buf[16] = {};

	EXPECT_EQ(host_read(dev, buf, sizeof(buf)), -22);
	EXPECT_EQ(host_write(dev, buf, sizeof(buf)), -22);
	EXPECT_EQ(host_ioctl(proc, MEDIA_IOC_GET_VERSION, (unsigned long)buf),
		  -25);
	EXPECT_STREQ(host_log(), "");
	EXPECT_EQ(host_close(dev), 0);
	EXPECT_EQ(host_close(proc), 0);
}

/* Loads, and unloads again when the load succeeded; the load's result. */
int load_result()
{
	int ret = host_module_load();
	if (ret == 0) {
		EXPECT_EQ(host_module_unload(), 0);
	}
	return ret;
}

/* The result of opening the status file of a fresh load. */
int proc_open_result()
{
	EXPECT_EQ(host_module_load(), 0);
	int fd = host_open(MEDIA_PROC_PATH);
	if (fd >= 0) {
		EXPECT_EQ(host_close(fd), 0);
	}
	EXPECT_EQ(host_module_unload(), 0);
	return fd >= 0 ? 0 : fd;
}

/* Whether a block of kmalloc comes: 0, or -12 as its caller would say. */
int kmalloc_result()
{
	void *block = kmalloc(16, GFP_KERNEL);
	if (!block)
		return -12;
	kfree(block);
	return 0;
}

/* Whether a coherent DMA block comes: 0, or -12 as its caller would say. */
int dma_alloc_result()
{
	dma_addr_t bus = 0;
	void *block = dma_alloc_coherent(nullptr, 4096, &bus, GFP_KERNEL);
	if (!block)
		return -12;
	dma_free_coherent(nullptr, 4096, block, bus);
	return 0;
}

struct fault_case {
	const char *service;
	long fault;
	int (*probe)(void); /* 0 when the service works */
	int failed;	    /* what probe gives while it fails */
};

const fault_case fault_cases[] = {
	{ "misc_register", -19, load_result, -19 },
	{ "__arm_ioremap", 1, load_result, -12 },
	{ "clk_get", -2, load_result, -2 },
	{ "clk_enable", -5, load_result, -5 },
	{ "create_proc_entry", 1, proc_open_result, -2 },
	{ "seq_open", -12, proc_open_result, -12 },
	{ "kmalloc", 1, kmalloc_result, -12 },
	{ "dma_alloc_coherent", 1, dma_alloc_result, -12 },
};

/* The kit lists the services host_fail takes: each has its effect above,
 * and none that has an effect goes unlisted. */
TEST_F(HostKit, ListedFaultServicesAreTheOnesThatFail)
{
	std::vector<std::string> listed;
	for (unsigned i = 0; host_fault_service(i, nullptr); i++)
		listed.push_back(host_fault_service(i, nullptr));
	std::vector<std::string> tested;
	for (const fault_case &c : fault_cases)
		tested.push_back(c.service);
	std::sort(listed.begin(), listed.end());
	std::sort(tested.begin(), tested.end());
	EXPECT_EQ(listed, tested);
	EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()),
		  listed.end())
		<< "listed twice";

	int returns_null = 7;
	EXPECT_EQ(host_fault_service(unsigned(listed.size()), &returns_null),
		  nullptr);
	EXPECT_EQ(returns_null, 7) << "untouched past the last";
	EXPECT_EQ(host_fault_service(~0u, nullptr), nullptr);
}

/* What the list says a service fails with is what host_fail lets it give:
 * null takes any non-zero value, an error number only -4095 to -1. */
TEST_F(HostKit, ListedFaultKindsMatchTheResultsTaken)
{
	int returns_null = -1;
	for (unsigned i = 0;
	     const char *service = host_fault_service(i, &returns_null); i++) {
		SCOPED_TRACE(service);
		ASSERT_TRUE(returns_null == 0 || returns_null == 1);
		EXPECT_EQ(host_fail(service, 12345), returns_null ? 0 : -22);
		EXPECT_EQ(host_fail(service, -4096), returns_null ? 0 : -22);
		EXPECT_EQ(host_fail(service, -4095), 0);
		EXPECT_EQ(host_fail(service, 0), 0);
	}
}

TEST_F(HostKit, InjectedFaultsLastUntilHealed)
{
	for (const fault_case &c : fault_cases) {
		SCOPED_TRACE(c.service);
		host_reset();
		ASSERT_EQ(c.probe(), 0);
		host_fail(c.service, c.fault);
		EXPECT_EQ(c.probe(), c.failed);
		EXPECT_EQ(c.probe(), c.failed) << "not only once";
		host_fail(c.service, 0);
		EXPECT_EQ(c.probe(), 0);
	}
}

TEST_F(HostKit, UnknownFaultNamesAreIgnored)
{
	for (const char *name : { "vmalloc", "misc", "misc_register ",
				  "MISC_REGISTER", "", "clk" })
		EXPECT_EQ(host_fail(name, -12), -22) << name;
	EXPECT_EQ(host_fail(nullptr, -12), -22);
	EXPECT_EQ(load_result(), 0);
	EXPECT_EQ(proc_open_result(), 0);
}

/* A service is made to give only what it could give: an error number from
 * -4095 to -1, or null. */
TEST_F(HostKit, FaultValuesAServiceCannotGiveAreRefused)
{
	const struct {
		const char *service;
		long fault;
	} refused[] = {
		{ "clk_get", 1 },
		{ "clk_get", -5000 },
		{ "clk_get", -4096 },
		{ "clk_enable", 1 },
		{ "clk_enable", LONG_MIN },
		{ "misc_register", 5 },
		{ "misc_register", -70000 },
		{ "seq_open", 1 },
		{ "seq_open", 3 },
		{ "seq_open", LONG_MAX },
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(testing::Message() << c.service << " " << c.fault);
		EXPECT_EQ(host_fail(c.service, c.fault), -22);
		EXPECT_EQ(load_result(), 0) << "nothing was injected";
		EXPECT_EQ(proc_open_result(), 0);
	}

	/* The edges of the range are the kernel's. */
	EXPECT_EQ(host_fail("clk_get", -4095), 0);
	EXPECT_EQ(load_result(), -4095);
	EXPECT_EQ(host_fail("clk_get", 0), 0);
	EXPECT_EQ(host_fail("seq_open", -1), 0);
	EXPECT_EQ(proc_open_result(), -1);
	EXPECT_EQ(host_fail("seq_open", 0), 0);
	/* A service that fails with null takes any other value. */
	EXPECT_EQ(host_fail("__arm_ioremap", 12345), 0);
	EXPECT_EQ(load_result(), -12);
}

TEST_F(HostKit, ResetReturnsTheMachineToItsFirstState)
{
	ASSERT_EQ(host_module_load(), 0);
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	for (const fault_case &c : fault_cases)
		host_fail(c.service, c.fault);
	host_clock_set_rate("pts_clk", 1);
	host_clock_set_rate("other_clk", 5);
	host_pts_counter_set(1234);
	host_pts_counter_run(1);
	host_time_set(100, 5);
	printk("<3>something\n");

	host_reset();

	EXPECT_EQ(host_module_loaded(), 0);
	EXPECT_EQ(host_close(fd), -9) << "open files are closed";
	EXPECT_STREQ(host_log(), "");
	EXPECT_EQ(host_log_line_count(), 0u);
	EXPECT_EQ(host_pts_counter_get(), 0u);
	std::this_thread::sleep_for(std::chrono::milliseconds(2));
	EXPECT_EQ(host_pts_counter_get(), 0u) << "and not running";
	EXPECT_EQ(host_iomem_mapped(), 0);
	EXPECT_EQ(host_clock_enable_count("pts_clk"), 0);
	EXPECT_EQ(host_clock_enable_count("other_clk"), -1);
	struct timeval now, real;
	do_gettimeofday(&now);
	gettimeofday(&real, nullptr);
	EXPECT_LE(std::abs(real.tv_sec - now.tv_sec), 2);

	/* Every fault is healed. */
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(get_pts_rate(), 90000u);
	EXPECT_EQ(host_iomem_mapped(), 1);
	int proc = host_open(MEDIA_PROC_PATH);
	EXPECT_GE(proc, 0);
	EXPECT_EQ(host_close(proc), 0);
	EXPECT_EQ(kmalloc_result(), 0);
}

TEST_F(HostKit, CounterHoldsItsValueOrRunsAtTheClockRate)
{
	host_pts_counter_set(0xfffffff0u);
	EXPECT_EQ(host_pts_counter_get(), 0xfffffff0u);
	std::this_thread::sleep_for(std::chrono::milliseconds(2));
	EXPECT_EQ(host_pts_counter_get(), 0xfffffff0u) << "stopped";

	host_clock_set_rate("pts_clk", 1000000);
	host_pts_counter_run(1);
	std::this_thread::sleep_for(std::chrono::milliseconds(2));
	EXPECT_EQ(host_pts_counter_get(), 0xfffffff0u)
		<< "the machine's clock stood still";
	host_time_advance(20000000);
	host_pts_counter_run(0);
	/* 20 ms at 1 MHz, across the wrap. */
	EXPECT_EQ(host_pts_counter_get(), 0xfffffff0u + 20000u);
	uint32_t stopped = host_pts_counter_get();
	host_time_advance(2000000);
	EXPECT_EQ(host_pts_counter_get(), stopped);

	/* On the real clock it runs by itself. */
	host_time_use_virtual(0);
	host_pts_counter_run(1);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	host_pts_counter_run(0);
	uint32_t ticks = host_pts_counter_get() - stopped;
	/* 20 ms at 1 MHz, with room for a slow machine above. */
	EXPECT_GE(ticks, 15000u);
	EXPECT_LT(ticks, 10000000u);
}

/* Every set, before a run or during one, is where the counter counts on
 * from, exactly, on the virtual clock. */
TEST_F(HostKit, CounterCountsOnFromEverySetRunningOrNot)
{
	const uint64_t ms = 1000000;
	host_clock_set_rate("pts_clk", 1000000);

	host_pts_counter_set(0x40000000u);
	host_pts_counter_run(1);
	host_time_advance(5 * ms);
	EXPECT_EQ(host_pts_counter_get(), 0x40000000u + 5000u)
		<< "the run starts from the value set before it";

	host_pts_counter_set(0x10000000u);
	host_time_advance(3 * ms);
	EXPECT_EQ(host_pts_counter_get(), 0x10000000u + 3000u)
		<< "a set while running is where it counts on from";

	host_pts_counter_run(0);
	host_pts_counter_set(0x20000000u);
	host_time_advance(2 * ms);
	EXPECT_EQ(host_pts_counter_get(), 0x20000000u) << "stopped, it holds";

	host_pts_counter_run(1);
	host_time_advance(1 * ms);
	EXPECT_EQ(host_pts_counter_get(), 0x20000000u + 1000u)
		<< "a second run starts from the set made while stopped";
	host_pts_counter_run(0);
}

TEST_F(HostKit, ClocksAreAddedByNameAndCountTheirEnables)
{
	EXPECT_EQ(host_clock_enable_count("pts_clk"), 0);
	EXPECT_EQ(host_clock_enable_count("no_clk"), -1);
	EXPECT_EQ(host_clock_enable_count(nullptr), -1);
	host_clock_set_rate("no_clk", 10);
	EXPECT_EQ(host_clock_enable_count("no_clk"), 0);
	host_clock_set_rate(nullptr, 10); /* ignored */
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(host_clock_enable_count("pts_clk"), 1);
	EXPECT_EQ(host_clock_enable_count("no_clk"), 0);
}

TEST_F(HostKit, TimeOfDayCanBeFixedAndFreedAgain)
{
	struct timeval tv;
	host_time_set(100, 5);
	do_gettimeofday(&tv);
	EXPECT_EQ(tv.tv_sec, 100);
	EXPECT_EQ(tv.tv_usec, 5);
	host_time_set(7, 999999);
	do_gettimeofday(&tv);
	EXPECT_EQ(tv.tv_sec, 7);
	EXPECT_EQ(tv.tv_usec, 999999);

	host_time_real();
	struct timeval real;
	do_gettimeofday(&tv);
	gettimeofday(&real, nullptr);
	EXPECT_LE(std::abs(real.tv_sec - tv.tv_sec), 2);
}

struct copy_case {
	const char *what;
	size_t offset; /* from the end of the good page; 0: use addr */
	uintptr_t addr;
	unsigned long n;
	unsigned long left;
};

TEST_F(HostKit, CopiesInStopAtTheFirstFaultCopiesOutAreWhole)
{
	const copy_case cases[] = {
		{ "all in the good page", 16, 0, 16, 0 },
		{ "3 bytes before the fault", 3, 0, 8, 5 },
		{ "1 byte before the fault", 1, 0, 8, 7 },
		{ "nothing to copy from the first page", 0, 16, 0, 0 },
		{ "the first page", 0, 16, 8, 8 },
		{ "null", 0, 0, 1, 1 },
		{ "wrapping the address space", 0, ~(uintptr_t)0 - 3, 8, 8 },
	};
	for (const copy_case &c : cases) {
		SCOPED_TRACE(c.what);
		fault_pages user;
		char *addr = c.offset ? user.tail(c.offset) : (char *)c.addr;
		if (c.offset)
			memset(addr, 'u', c.offset);
		char kernel[32];
		memset(kernel, 'k', sizeof(kernel));

		EXPECT_EQ(copy_from_user(kernel, addr, c.n), c.left);
		size_t done = c.n - c.left;
		EXPECT_EQ(std::string(kernel, done), std::string(done, 'u'));
		EXPECT_EQ(kernel[done], 'k') << "nothing past the fault";

		/* A copy out that cannot be made whole writes nothing. */
		memset(kernel, 'K', sizeof(kernel));
		EXPECT_EQ(copy_to_user(addr, kernel, c.n), c.left ? c.n : 0);
		if (c.offset) {
			EXPECT_EQ(std::string(addr, done),
				  std::string(done, c.left ? 'u' : 'K'));
		}
	}
	/* The unmapped page itself, and a read-only one for copies out. */
	fault_pages user;
	char kernel[8] = {};
	EXPECT_EQ(copy_from_user(kernel, user.fault(), 8), 8u);
	EXPECT_EQ(copy_to_user(user.fault(), kernel, 8), 8u);
	user.read_only();
	EXPECT_EQ(copy_from_user(kernel, user.ok(), 8), 0u);
	EXPECT_EQ(copy_to_user(user.ok(), kernel, 8), 8u);
}

/* The copies install nothing: a fault of the program's own after a bad
 * copy still gets the default action, or a sanitizer's report. */
TEST(HostKitDeathTest, FaultsOutsideACopyStillKillTheProgram)
{
	EXPECT_DEATH(
		{
			fault_pages user;
			char kernel[8];
			/* A copy arms the handler first. */
			(void)copy_from_user(kernel, user.fault(), 8);
			*(volatile char *)user.fault() = 1;
		},
		"");
}

} /* namespace */
