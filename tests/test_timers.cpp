/* Timers, jiffies and timeouts on the machine's clock, virtual under the
 * kit: every expectation here is exact, and a 100 ms watchdog takes no
 * real time. */
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux/delay.h"
#include "linux/hardirq.h"
#include "linux/jiffies.h"
#include "linux/sched.h"
#include "linux/time.h"
#include "linux/timer.h"
#include "linux/wait.h"
#include "support/host_fixture.h"

namespace
{

const uint64_t ms = 1000000; /* in nanoseconds */

/* What the timer functions saw, in order: they run on the machine's
 * thread. */
std::mutex seen_lock;
std::vector<std::string> seen;
const char *const names[] = { "a", "b", "c", "d" };

void note(unsigned long which)
{
	std::lock_guard<std::mutex> hold(seen_lock);
	seen.push_back(names[which]);
}

std::vector<std::string> taken()
{
	std::lock_guard<std::mutex> hold(seen_lock);
	std::vector<std::string> out;
	out.swap(seen);
	return out;
}

class Timers : public HostTest
{
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		taken();
	}
	void TearDown() override
	{
		for (struct timer_list &t : timers)
			del_timer_sync(&t);
		HostTest::TearDown();
	}
	struct timer_list timers[4];
};

struct order_row {
	const char *what;
	long delays[4]; /* jiffies from now, armed in this order; 0: none */
	uint64_t advance_ns;
	std::vector<std::string> fired;
};

class TimerOrder : public HostTableTest<order_row>
{
};

const order_row order_rows[] = {
	{ "EarliestFirst", { 30, 10, 20 }, 300 * ms, { "b", "c", "a" } },
	{ "OneJiffyInArmingOrder", { 5, 5, 5 }, 50 * ms, { "a", "b", "c" } },
	{ "NotBeforeItsJiffy", { 10, 11 }, 109 * ms, { "a" } },
	{ "PastExpiryAtTheNextTick", { -5, 1 }, 10 * ms, { "a", "b" } },
	{ "NothingWithoutAdvance", { 1, 2 }, 0, {} },
};

TEST_P(TimerOrder, FireInTheOrderOfTheirExpiry)
{
	const order_row &r = GetParam();
	taken();
	struct timer_list t[4];
	unsigned armed = 0;
	for (unsigned i = 0; i < 4 && r.delays[i]; i++, armed++) {
		setup_timer(&t[i], note, i);
		t[i].expires = jiffies + (unsigned long)r.delays[i];
		add_timer(&t[i]);
	}
	host_time_advance(r.advance_ns);
	EXPECT_EQ(taken(), r.fired);
	EXPECT_EQ(jiffies, INITIAL_JIFFIES + r.advance_ns / (10 * ms));
	for (unsigned i = 0; i < armed; i++)
		del_timer_sync(&t[i]);
}

INSTANTIATE_TEST_SUITE_P(Rows, TimerOrder, ::testing::ValuesIn(order_rows),
			 row_name<order_row>);

TEST_F(Timers, ModAndDelTellWhetherTheTimerWasPending)
{
	setup_timer(&timers[0], note, 0);
	EXPECT_FALSE(timer_pending(&timers[0]));
	EXPECT_EQ(mod_timer(&timers[0], jiffies + 10), 0) << "not pending";
	EXPECT_TRUE(timer_pending(&timers[0]));
	EXPECT_EQ(mod_timer(&timers[0], jiffies + 20), 1) << "moved";
	host_time_advance(150 * ms);
	EXPECT_EQ(taken(), std::vector<std::string>{}) << "not at 10";
	host_time_advance(50 * ms);
	EXPECT_EQ(taken(), std::vector<std::string>{ "a" }) << "at 20";
	EXPECT_FALSE(timer_pending(&timers[0]));

	add_timer(&timers[0]); /* expires is in the past: the next tick */
	EXPECT_EQ(del_timer(&timers[0]), 1);
	EXPECT_EQ(del_timer(&timers[0]), 0);
	EXPECT_EQ(del_timer_sync(&timers[0]), 0);
	host_time_advance(100 * ms);
	EXPECT_EQ(taken(), std::vector<std::string>{}) << "deleted";
}

struct context_seen {
	bool in_interrupt, in_irq, in_softirq;
	char comm[TASK_COMM_LEN];
} timer_context;

void record_context(unsigned long)
{
	timer_context.in_interrupt = in_interrupt();
	timer_context.in_irq = in_irq();
	timer_context.in_softirq = in_softirq();
	strcpy(timer_context.comm, get_current()->comm);
}

TEST_F(Timers, RunInSoftirqContextOnTheMachinesThread)
{
	setup_timer(&timers[0], record_context, 0);
	mod_timer(&timers[0], jiffies + 1);
	host_time_advance(10 * ms);
	EXPECT_TRUE(timer_context.in_interrupt);
	EXPECT_TRUE(timer_context.in_softirq);
	EXPECT_FALSE(timer_context.in_irq);
	EXPECT_STREQ(timer_context.comm, "ksoftirqd/0");
	EXPECT_FALSE(in_interrupt()) << "the test's own thread";
}

struct conversion_row {
	const char *what;
	unsigned msecs;
	unsigned long jiffies_of_msecs;
};

class JiffyConversions : public HostTableTest<conversion_row>
{
};

const conversion_row conversion_rows[] = {
	{ "Zero", 0, 0 },	    { "OneMillisecondIsATick", 1, 1 },
	{ "OneTick", 10, 1 },	    { "APartTickRoundsUp", 11, 2 },
	{ "OneSecond", 1000, 100 }, { "Large", 4000000000u, 400000000 },
};

TEST_P(JiffyConversions, RoundUpAndBack)
{
	const conversion_row &r = GetParam();
	EXPECT_EQ(msecs_to_jiffies(r.msecs), r.jiffies_of_msecs);
	EXPECT_EQ(usecs_to_jiffies(r.msecs % 4000000u * 1000u % 4000000000u),
		  (unsigned long)((r.msecs % 4000000u * 1000ull % 4000000000u +
				   9999) /
				  10000));
	EXPECT_EQ(jiffies_to_msecs(r.jiffies_of_msecs),
		  (unsigned)(r.jiffies_of_msecs * 10));
}

INSTANTIATE_TEST_SUITE_P(Rows, JiffyConversions,
			 ::testing::ValuesIn(conversion_rows),
			 row_name<conversion_row>);

/* jiffies starts five minutes before a 32-bit count wraps: a comparison
 * that is not wrap-safe is wrong from then on. */
TEST_F(Timers, JiffiesStartNearTheWrapAndCompareAcrossIt)
{
	EXPECT_EQ(jiffies, INITIAL_JIFFIES);
	unsigned long before = jiffies;
	host_time_advance(300000 * ms + 20 * ms);
	EXPECT_EQ(jiffies - before, 30002u);
	EXPECT_EQ((uint32_t)jiffies, 2u) << "the low 32 bits wrapped";
	EXPECT_TRUE(time_after(jiffies, before));
	EXPECT_TRUE(time_before(before, jiffies));
	EXPECT_TRUE(time_after_eq(jiffies, jiffies));
	EXPECT_EQ(get_jiffies_64(), (u64)INITIAL_JIFFIES + 30002u);
}

DECLARE_WAIT_QUEUE_HEAD(watchdog_wait);
bool watchdog_fed;

void feed(unsigned long)
{
	watchdog_fed = true;
	wake_up(&watchdog_wait);
}

/* A 100 ms watchdog on a thread that waits alone: the clock moves to
 * the timeout at once. */
TEST_F(Timers, ATimeoutWithNobodyElseRunningTakesNoRealTime)
{
	watchdog_fed = false;
	auto start = std::chrono::steady_clock::now();
	long left = wait_event_timeout(watchdog_wait, watchdog_fed, HZ / 10);
	auto real = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(left, 0);
	EXPECT_EQ(host_time_now(), 100 * ms);
	EXPECT_LT(real, std::chrono::seconds(5)) << "not 100 ms of sleep per "
						    "tick, but one jump";

	setup_timer(&timers[0], feed, 0);
	mod_timer(&timers[0], jiffies + 3);
	left = wait_event_timeout(watchdog_wait, watchdog_fed, HZ / 10);
	EXPECT_EQ(left, HZ / 10 - 3) << "fed after 3 ticks";
	EXPECT_EQ(host_time_now(), 130 * ms);
}

TEST_F(Timers, SleepsLastTheirTimeAndATick)
{
	msleep(25); /* 3 ticks, and one more */
	EXPECT_EQ(host_time_now(), 40 * ms);
	EXPECT_EQ(schedule_timeout_uninterruptible(7), 0);
	EXPECT_EQ(host_time_now(), 110 * ms);
	set_current_state(TASK_INTERRUPTIBLE);
	EXPECT_EQ(schedule_timeout(0), 0);
	EXPECT_EQ(host_time_now(), 120 * ms)
		<< "an expiry of now: the next tick";
}

/* jiffies, a running PTS counter and the time of day move together. */
TEST_F(Timers, EveryClockFollowsTheMachinesClock)
{
	host_clock_set_rate("pts_clk", 90000);
	host_pts_counter_set(1000);
	host_pts_counter_run(1);
	struct timeval t0, t1;
	do_gettimeofday(&t0);
	unsigned long j0 = jiffies;
	host_time_advance(1500 * ms + 7 * ms);
	do_gettimeofday(&t1);
	EXPECT_EQ(jiffies - j0, 150u);
	EXPECT_EQ(host_pts_counter_get(), 1000u + 135630u);
	EXPECT_EQ((t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_usec - t0.tv_usec),
		  1507000);
	host_pts_counter_run(0);
}

/* a * b / c rounded down, through the whole 128-bit product: schoolbook
 * multiplication in 32-bit halves, then long division bit by bit. */
uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c)
{
	uint64_t p0 = (a & 0xffffffffu) * (b & 0xffffffffu);
	uint64_t p1 = (a & 0xffffffffu) * (b >> 32);
	uint64_t p2 = (a >> 32) * (b & 0xffffffffu);
	uint64_t p3 = (a >> 32) * (b >> 32);
	uint64_t mid = (p0 >> 32) + (p1 & 0xffffffffu) + (p2 & 0xffffffffu);
	uint64_t lo = (mid << 32) | (p0 & 0xffffffffu);
	uint64_t hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);
	uint64_t q = 0, r = 0;
	for (int i = 127; i >= 0; i--) {
		uint64_t bit = (i >= 64 ? hi >> (i - 64) : lo >> i) & 1;
		r = (r << 1) | bit;
		if (r >= c) {
			r -= c;
			if (i < 64)
				q |= 1ull << i;
		}
	}
	return q;
}

/* A 27 MHz counter after days of running: ns * rate in 64 bits would
 * pass 2^64 after 11.4 minutes. */
TEST_F(Timers, PtsCounterStaysExactOverDaysAtHighRates)
{
	const unsigned long rate = 27000000;
	host_clock_set_rate("pts_clk", rate);
	host_pts_counter_set(0);
	host_pts_counter_run(1);
	const uint64_t points[] = {
		1000 * ms,
		(uint64_t)(~0ull / rate) - 1000, /* just before the overflow */
		(uint64_t)(~0ull / rate) + 1000, /* just after */
		86400000 * ms,			 /* a day */
		3 * 86400000 * ms + 123456789,	 /* three days and a bit */
	};
	uint64_t now = 0;
	for (uint64_t at : points) {
		SCOPED_TRACE(at);
		host_time_advance(at - now);
		now = at;
		ASSERT_EQ(host_time_now(), at);
		uint32_t expected = (uint32_t)mul_div(at, rate, 1000000000u);
		EXPECT_EQ(host_pts_counter_get(), expected);
	}
	host_pts_counter_run(0);
}

/* jiffies as a driver reads it while the clock's thread ticks: one
 * whole load. */
unsigned long jiffies_now()
{
	return __atomic_load_n(const_cast<unsigned long *>(&jiffies),
			       __ATOMIC_ACQUIRE);
}

/* The simulator's and the machine's clock: real time, jiffies ticking on
 * their own. */
TEST_F(Timers, ARealClockTicksByItself)
{
	host_time_use_virtual(0);
	EXPECT_EQ(host_time_is_virtual(), 0);
	unsigned long j0 = jiffies_now();
	setup_timer(&timers[0], note, 1);
	mod_timer(&timers[0], jiffies_now() + 2);
	auto until =
		std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (jiffies_now() - j0 < 3 &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_GE(jiffies_now() - j0, 3u);
	until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	std::vector<std::string> got;
	while (got.empty() && std::chrono::steady_clock::now() < until) {
		got = taken();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(got, std::vector<std::string>{ "b" });
	host_reset();
	EXPECT_EQ(host_time_is_virtual(), 1) << "a reset makes it virtual";
}

} /* namespace */
