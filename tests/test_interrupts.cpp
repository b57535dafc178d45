/* Interrupt lines, handlers and tasklets, and the debug kernel's reports
 * of their misuse, each seen from outside the process it happens in. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"
#include "linux/delay.h"
#include "linux/interrupt.h"
#include "linux/mutex.h"
#include "linux/proc_fs.h"
#include "linux/sched.h"
#include "linux/spinlock.h"
#include "linux/timer.h"
#include "support/host_fixture.h"

namespace
{

// One millisecond in the units that host_time_advance and host_irq_raise_after take.
const uint64_t ms = 1000000;

// What the handlers leave for the tests to check. Only calls is atomic, because a handler may run
// on another thread while a test polls it; the other fields are plain and are read after calls has
// been seen to move.
struct seen_t {
	std::atomic<int> calls{ 0 };
	bool in_irq = false, irqs_off = false;
	char comm[TASK_COMM_LEN] = "";
	std::string order;
} seen;

// Records the context it runs in and bumps calls last, so a test that sees the new count also sees
// the fields written before it.
irqreturn_t handler_a(int, void *)
{
	seen.in_irq = in_irq();
	seen.irqs_off = irqs_disabled();
	strcpy(seen.comm, get_current()->comm);
	seen.order += "a";
	seen.calls++;
	return IRQ_HANDLED;
}

irqreturn_t handler_b(int, void *)
{
	seen.order += "b";
	seen.calls++;
	return IRQ_HANDLED;
}

class Interrupts : public HostTest
{
protected:
	// The record is a global that outlives each test, so counts and order start from nothing here.
	void SetUp() override
	{
		HostTest::SetUp();
		seen.calls = 0;
		seen.order.clear();
		seen.comm[0] = '\0';
	}
};

// Only their addresses matter: each serves as the dev_id that tells free_irq which handler on a
// line to remove.
int dev_a, dev_b;

TEST_F(Interrupts, ARaiseRunsTheHandlerInInterruptContextBeforeItReturns)
{
	ASSERT_EQ(request_irq(12, handler_a, 0, "blk", &dev_a), 0);
	EXPECT_EQ(host_irq_raise(12), 0);
	EXPECT_EQ(seen.calls.load(), 1) << "ran before the raise returned";
	EXPECT_TRUE(seen.in_irq);
	EXPECT_TRUE(seen.irqs_off);
	EXPECT_STREQ(seen.comm, "ksoftirqd/0");
	EXPECT_EQ(host_irq_raise(12), 0);
	EXPECT_EQ(seen.calls.load(), 1) << "a high line is not raised again";
	EXPECT_EQ(host_irq_lower(12), 0);
	EXPECT_EQ(host_irq_raise(12), 0);
	EXPECT_EQ(seen.calls.load(), 2);
	EXPECT_EQ(host_irq_count(12), 2);
	free_irq(12, &dev_a);
	EXPECT_EQ(host_irq_raise(128), -EINVAL);
	EXPECT_EQ(host_irq_count(128), -EINVAL);
}

struct request_row {
	const char *what;
	unsigned long first_flags; /* ~0: no first request */
	unsigned irq;
	bool null_handler;
	unsigned long flags;
	bool null_dev;
	int result;
};

class Requests : public HostTableTest<request_row>
{
};

// Zero cannot mark "no first request", since it is a valid flags value: a plain, unshared request.
const unsigned long none = ~0ul;

// A line is shared only when both requests carry IRQF_SHARED; either one alone gives -EBUSY. A
// shared request also needs a dev_id, without which its handler could not be told from the others.
const request_row request_rows[] = {
	{ "AFreeLine", none, 3, false, 0, false, 0 },
	{ "NoSuchLine", none, NR_IRQS, false, 0, false, -EINVAL },
	{ "NoHandler", none, 3, true, 0, false, -EINVAL },
	{ "SharedWithoutDevId", none, 3, false, IRQF_SHARED, true, -EINVAL },
	{ "ATakenLine", 0, 3, false, 0, false, -EBUSY },
	{ "SharedAfterUnshared", 0, 3, false, IRQF_SHARED, false, -EBUSY },
	{ "UnsharedAfterShared", IRQF_SHARED, 3, false, 0, false, -EBUSY },
	{ "SharedTwice", IRQF_SHARED, 3, false, IRQF_SHARED, false, 0 },
};

TEST_P(Requests, GiveTheKernelsErrors)
{
	const request_row &r = GetParam();
	if (r.first_flags != none) {
		ASSERT_EQ(request_irq(3, handler_a, r.first_flags, "first",
				      &dev_a),
			  0);
	}
	EXPECT_EQ(request_irq(r.irq, r.null_handler ? nullptr : handler_b,
			      r.flags, "second", r.null_dev ? nullptr : &dev_b),
		  r.result);
}

INSTANTIATE_TEST_SUITE_P(Rows, Requests, ::testing::ValuesIn(request_rows),
			 row_name<request_row>);

TEST_F(Interrupts, ASharedLineRunsEveryHandlerInRequestOrder)
{
	// handler_b is requested first although its name is "second", so an order of "ba" can come
	// only from the order of requests.
	ASSERT_EQ(request_irq(5, handler_b, IRQF_SHARED, "second", &dev_b), 0);
	ASSERT_EQ(request_irq(5, handler_a, IRQF_SHARED, "first", &dev_a), 0);
	host_irq_raise(5);
	EXPECT_EQ(seen.order, "ba");
	free_irq(5, &dev_b);
	host_irq_lower(5);
	host_irq_raise(5);
	EXPECT_EQ(seen.order, "baa");

	char text[512];
	host_proc_interrupts(text, sizeof(text));
	// The count is of raises, not handler runs: two raises made three runs ("baa") and show as 2.
	// The freed handler's name is gone from the row.
	EXPECT_STREQ(text, "           CPU0       \n"
			   "  5:          2      INTC  first\n"
			   "Err:          0\n");
}

TEST_F(Interrupts, ADisabledLineIsTakenAtItsEnable)
{
	ASSERT_EQ(request_irq(7, handler_a, 0, "blk", &dev_a), 0);
	// Disables nest. The raise arrives at depth 1, the nosync call makes it 2, the first enable
	// brings it back to 1, and only the second enable lets the held interrupt through.
	disable_irq(7);
	host_irq_raise(7);
	EXPECT_EQ(seen.calls.load(), 0);
	disable_irq_nosync(7);
	enable_irq(7);
	EXPECT_EQ(seen.calls.load(), 0) << "disabled twice";
	enable_irq(7);
	host_time_advance(0);
	// The handler need not have run when enable_irq returns, so the test polls in real time; the
	// deadline turns a lost interrupt into a failure instead of a hang.
	auto until =
		std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (seen.calls.load() == 0 &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(seen.calls.load(), 1);
}

TEST_F(Interrupts, ARaiseAfterADelayComesOnTheClock)
{
	ASSERT_EQ(request_irq(9, handler_a, 0, "blk", &dev_a), 0);
	EXPECT_EQ(host_irq_raise_after(9, 3 * ms), 0);
	// 2 ms leaves the raise 1 ms short of its 3 ms delay; the next advance lands exactly on it,
	// which is enough.
	host_time_advance(2 * ms);
	EXPECT_EQ(seen.calls.load(), 0);
	host_time_advance(1 * ms);
	EXPECT_EQ(seen.calls.load(), 1);
	EXPECT_EQ(host_irq_raise_after(NR_IRQS, 0), -EINVAL);
}

std::atomic<int> threaded_calls;
char thread_comm[TASK_COMM_LEN];
bool thread_in_interrupt;

// The hard half does nothing but ask for the thread, so everything recorded comes from
// second_half.
irqreturn_t wake_thread(int, void *)
{
	return IRQ_WAKE_THREAD;
}

irqreturn_t second_half(int, void *)
{
	strcpy(thread_comm, get_current()->comm);
	thread_in_interrupt = in_interrupt();
	threaded_calls++;
	return IRQ_HANDLED;
}

TEST_F(Interrupts, AThreadedHandlersSecondHalfRunsOnItsOwnThread)
{
	threaded_calls = 0;
	ASSERT_EQ(request_threaded_irq(11, wake_thread, second_half, 0, "dma",
				       &dev_a),
		  0);
	host_irq_raise(11);
	// Moves the clock by nothing, yet the test counts on the woken thread having run by its
	// return: the count is checked next with no polling.
	host_time_advance(0);
	EXPECT_EQ(threaded_calls.load(), 1);
	EXPECT_STREQ(thread_comm, "irq/11-dma");
	EXPECT_FALSE(thread_in_interrupt);
	free_irq(11, &dev_a);
}

std::atomic<int> tasklet_runs;
bool tasklet_in_softirq;

// The data word is the 1 given to DECLARE_TASKLET, so tasklet_runs grows by one for each run.
void count_tasklet(unsigned long data)
{
	tasklet_in_softirq = in_softirq() && !in_irq();
	tasklet_runs += (int)data;
}

DECLARE_TASKLET(counted, count_tasklet, 1);

// Both calls are made in the hard handler, before the tasklet can start, so the second finds it
// already pending and adds no run.
irqreturn_t schedule_twice(int, void *)
{
	tasklet_schedule(&counted);
	tasklet_schedule(&counted);
	return IRQ_HANDLED;
}

TEST_F(Interrupts, ATaskletScheduledTwiceBeforeItRunsRunsOnce)
{
	tasklet_runs = 0;
	ASSERT_EQ(request_irq(2, schedule_twice, 0, "blk", &dev_a), 0);
	host_irq_raise(2);
	// Waits for a scheduled tasklet to finish, so the count read afterwards is final.
	tasklet_kill(&counted);
	EXPECT_EQ(tasklet_runs.load(), 1);
	EXPECT_TRUE(tasklet_in_softirq);
}

/* A thread that disables interrupts holds off every handler, as on the
 * chip's one CPU, until it enables them. */
TEST_F(Interrupts, DisabledInterruptsHoldOffTheHandlers)
{
	ASSERT_EQ(request_irq(4, handler_a, 0, "blk", &dev_a), 0);
	unsigned long flags;
	local_irq_save(flags);
	EXPECT_EQ(host_irq_raise(4), 0) << "does not wait for itself";
	// Real time, not the simulated clock: it gives a handler that wrongly ignored the disabled
	// interrupts a chance to show itself.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(seen.calls.load(), 0);
	local_irq_restore(flags);
	auto until =
		std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (seen.calls.load() == 0 &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(seen.calls.load(), 1);
}

/* ---- Reports ------------------------------------------------------------ */

DEFINE_MUTEX(some_mutex);
// The lock report prints this variable's name, so the expected strings in report_rows depend on
// it.
DEFINE_SPINLOCK(some_lock);

irqreturn_t locks_a_mutex(int, void *)
{
	mutex_lock(&some_mutex);
	mutex_unlock(&some_mutex);
	return IRQ_HANDLED;
}

irqreturn_t nobody_handles(int, void *)
{
	return IRQ_NONE;
}

irqreturn_t takes_the_lock(int, void *)
{
	spin_lock(&some_lock);
	spin_unlock(&some_lock);
	return IRQ_HANDLED;
}

// Volatile keeps the store after msleep from being dropped, so msleep stays an ordinary call.
volatile bool timer_slept;

void sleeps_in_timer(unsigned long)
{
	msleep(1);
	timer_slept = true; /* a call, not a jump: its frame is seen */
}

// One misuse and the text it must print. The misuse runs in a child process, so its output can be
// captured and its damaged state stays out of the other tests.
struct report_row {
	const char *what;
	std::function<void()> misuse;
	std::vector<std::string> said; /* each in the report, in order */
};

class Reports : public HostTableTest<report_row>
{
};

const report_row report_rows[] = {
	{ "FreeOfAFreeLine",
	  [] { free_irq(7, &dev_a); },
	  { "WARNING: at kernel/irq/manage.c:",
	    "Trying to free already-free IRQ 7",
	    "Backtrace:", "---[ end trace" } },
	{ "MutexInAHandler",
	  [] {
		  request_irq(6, locks_a_mutex, 0, "blk", &dev_a);
		  host_irq_raise(6);
	  },
	  { "BUG: sleeping function called from invalid context at "
	    "platform/kernel/locks.cpp:",
	    "in_atomic(): 1, irqs_disabled(): 1, pid: ", ", name: ksoftirqd/0",
	    "Backtrace:", "locks_a_mutex" } },
	{ "SleepInATimer",
	  [] {
		  // Static because the timer is still referenced after this setup, when the clock reaches
		  // it.
		  static struct timer_list t;
		  setup_timer(&t, sleeps_in_timer, 0);
		  mod_timer(&t, jiffies + 1);
		  host_time_advance(100 * ms);
	  },
	  { "BUG: sleeping function called from invalid context at "
	    "platform/kernel/delay.cpp:",
	    "in_atomic(): 1, irqs_disabled(): 0", "sleeps_in_timer",
	    "BUG: scheduling while atomic: ksoftirqd/0/" } },
	{ "AStuckLineNobodyHandles",
	  [] {
		  // The handler returns IRQ_NONE and nobody lowers the line, so it is taken again and
		  // again until the kernel gives up and disables it. That stops the count at exactly
		  // 100000, which the last expected string checks.
		  request_irq(9, nobody_handles, 0, "stuck", &dev_a);
		  host_irq_raise(9);
		  auto until = std::chrono::steady_clock::now() +
			       std::chrono::seconds(60);
		  while (host_irq_count(9) < 100000 &&
			 std::chrono::steady_clock::now() < until)
			  std::this_thread::sleep_for(
				  std::chrono::milliseconds(5));
		  host_time_advance(0);
		  fprintf(stderr, "count %ld\n", host_irq_count(9));
	  },
	  { "irq 9: nobody cared (try booting with the \"irqpoll\" option)",
	    "handlers:", "nobody_handles", "Disabling IRQ #9",
	    "count 100000\n" } },
	{ "ALockInAHandlerAndWithInterruptsOn",
	  [] {
		  // No deadlock happens here. The handler's use marks the lock as taken in hard interrupt
		  // context, and taking it below with interrupts enabled is the conflicting use; the
		  // report comes from the two together.
		  request_irq(8, takes_the_lock, 0, "blk", &dev_a);
		  host_irq_raise(8);
		  spin_lock(&some_lock);
		  spin_unlock(&some_lock);
	  },
	  { "[ INFO: inconsistent lock state ]",
	    "inconsistent {IN-HARDIRQ-W} -> {HARDIRQ-ON-W} usage.",
	    " (some_lock){-.....}, at: ", "  <Interrupt>",
	    "    lock(some_lock);" } },
};

TEST_P(Reports, NameTheMisuseInTheKernelsWords)
{
	const report_row &r = GetParam();
	// Exiting with 0 is part of the test: a report is printed and the process carries on.
	child_result c = run_in_child([&r] {
		r.misuse();
		return 0;
	});
	ASSERT_TRUE(c.exited) << c.stderr_text;
	EXPECT_EQ(c.status, 0);
	// Each search starts where the last match ended, which enforces the order. A miss leaves the
	// offset alone, so the later strings are still looked for.
	size_t at = 0;
	for (const std::string &s : r.said) {
		size_t found = c.stderr_text.find(s, at);
		EXPECT_NE(found, std::string::npos)
			<< "'" << s << "' after offset " << at << " in:\n"
			<< c.stderr_text;
		if (found != std::string::npos)
			at = found + s.size();
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, Reports, ::testing::ValuesIn(report_rows),
			 row_name<report_row>);

TEST_F(Interrupts, ARaisedLineWithoutAHandlerIsLoggedAsUnexpected)
{
	host_log_clear();
	EXPECT_EQ(host_irq_raise(20), 0);
	std::vector<log_entry> lines = log_lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0],
		  (log_entry{ 2, "unexpected IRQ trap at vector 14" }));
	char text[256];
	host_proc_interrupts(text, sizeof(text));
	EXPECT_STREQ(text, "           CPU0       \n"
			   " 20:          1      INTC\n"
			   "Err:          1\n");
}

/* /proc/interrupts and /proc/iomem are files of the machine's own, there
 * from boot and kept by a reset: read in any pieces, they give what the
 * kit's calls give, as the kernel prints them. */
struct proc_list_row {
	const char *what;
	const char *path;
	int (*text)(char *buf, unsigned long size);
	const char *want;
};

void PrintTo(const proc_list_row &r, std::ostream *os)
{
	*os << r.what;
}

using ProcLists = HostTableTest<proc_list_row>;

// Asks for the length with a null buffer first, adds one byte for the terminator, then trims the
// string to the length the second call returns.
std::string kit_text(int (*text)(char *, unsigned long))
{
	std::string s((size_t)text(nullptr, 0) + 1, '\0');
	s.resize((size_t)text(s.data(), s.size()));
	return s;
}

// A failed open is recorded with EXPECT and gives an empty string, because ASSERT cannot be used
// in a function that returns a value.
std::string read_path(const char *path, unsigned long piece)
{
	int fd = host_open_flags(path, O_RDONLY);
	EXPECT_GE(fd, 0) << path;
	if (fd < 0)
		return "";
	std::string text = read_all(fd, piece);
	EXPECT_EQ(host_close(fd), 0);
	return text;
}

TEST_P(ProcLists, ReadAsTheKitsTextFromBootToReset)
{
	const proc_list_row &r = GetParam();
	static const host_device chip = {
		"chip", -1,
		1,	{ { 0x30000000, 0x1000, "chip", nullptr, nullptr } },
		1,	{ { 45, "chip" } }
	};
	ASSERT_EQ(host_device_add(&chip), 0);
	ASSERT_EQ(request_irq(45, handler_a, 0, "chip", &dev_a), 0);
	// Lowering after each raise lets the second one count, giving the 2 in the expected row.
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(host_irq_raise(45), 0);
		ASSERT_EQ(host_irq_lower(45), 0);
	}
	// One byte at a time, pieces that break in mid-line, and a read large enough for the whole
	// text must all join up to the same content.
	for (unsigned long piece : { 1ul, 7ul, 4096ul }) {
		SCOPED_TRACE(piece);
		EXPECT_EQ(read_path(r.path, piece), r.want);
	}
	EXPECT_EQ(kit_text(r.text), r.want);
	/* Only for reading; and a driver cannot make one of the name. */
	int fd = host_open_flags(r.path, O_WRONLY);
	ASSERT_GE(fd, 0) << "root opens it";
	EXPECT_EQ(host_write(fd, "x", 1), -EINVAL);
	EXPECT_EQ(host_close(fd), 0);
	// Skipping "/proc/" leaves the bare name, such as "interrupts"; it is taken already, so the
	// call returns null.
	EXPECT_EQ(proc_create_data(r.path + strlen("/proc/"), 0444, nullptr,
				   nullptr, nullptr),
		  nullptr);
	free_irq(45, &dev_a);

	/* A reset keeps the file and empties it of what went. */
	ASSERT_EQ(host_reset(), 0);
	// The row's text no longer applies once the handler and device are gone, so the file is
	// compared with what the kit's call gives now.
	EXPECT_EQ(read_path(r.path, 4096), kit_text(r.text));
	bool listed = false;
	for (unsigned i = 0; i < host_node_count(); i++) {
		char path[64];
		host_node_path(i, path, sizeof(path));
		listed = listed || strcmp(path, r.path) == 0;
	}
	EXPECT_TRUE(listed);
}

// The iomem range prints its last address, not its size: 0x30000000 + 0x1000 - 1 is 30000fff.
const proc_list_row proc_list_rows[] = {
	{ "interrupts", "/proc/interrupts", host_proc_interrupts,
	  "           CPU0       \n"
	  " 45:          2      INTC  chip\n"
	  "Err:          0\n" },
	{ "iomem", "/proc/iomem", host_iomem, "30000000-30000fff : chip\n" },
};

INSTANTIATE_TEST_SUITE_P(Rows, ProcLists, ::testing::ValuesIn(proc_list_rows),
			 row_name<proc_list_row>);

} /* namespace */
