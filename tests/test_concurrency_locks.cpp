/*
 * The kernel mutex and semaphore under contention: several threads take
 * one in turn many times, holding it across a yield so that the others
 * must sleep on it.  Every thread must get through, never more of them
 * inside than the lock lets in, and the count kept under it must be whole.
 * A lost wake-up (an unlock that wakes no sleeper, a woken sleeper that
 * marks the lock uncontended) leaves threads asleep on a free lock: a
 * watchdog bounds the wait and fails the test instead of hanging it.
 */
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "linux/mutex.h"
#include "linux/semaphore.h"
#include "platform/thread_safety.h"
#include "support/host_fixture.h"

namespace
{

using namespace std::chrono_literals;

const unsigned threads = 8;
const unsigned rounds = 4000;
/* Far beyond what the rounds take, under emulation and sanitizers too. */
const auto watchdog = 120s;

/* Static, not on a test's stack: threads that never wake are left behind
 * when the watchdog fires, and must not outlive what they use. */
struct mutex the_mutex;
struct semaphore the_semaphore;
std::atomic<unsigned> inside, most_inside, finished;
unsigned long counted; /* under the lock, where it lets one in */

struct contention {
	const char *what;
	unsigned lets_in;
	void (*init)(unsigned lets_in);
	void (*take)();
	void (*give)();
};

const contention contentions[] = {
	{ "mutex", 1, [](unsigned) { mutex_init(&the_mutex); },
	  []() ACQUIRE(the_mutex) { mutex_lock(&the_mutex); },
	  []() RELEASE(the_mutex) { mutex_unlock(&the_mutex); } },
	{ "semaphore_of_one", 1,
	  [](unsigned n) { sema_init(&the_semaphore, (int)n); },
	  [] { down(&the_semaphore); }, [] { up(&the_semaphore); } },
	{ "semaphore_of_three", 3,
	  [](unsigned n) { sema_init(&the_semaphore, (int)n); },
	  [] { down(&the_semaphore); }, [] { up(&the_semaphore); } },
};

void worker(const contention *c)
{
	for (unsigned i = 0; i < rounds; i++) {
		c->take();
		unsigned now = inside.fetch_add(1) + 1;
		unsigned most = most_inside.load();
		while (now > most &&
		       !most_inside.compare_exchange_weak(most, now))
			;
		if (c->lets_in == 1)
			counted = counted + 1;
		/* Held across a yield: the others find it taken and sleep. */
		if (i % 4 == 0)
			sched_yield();
		inside.fetch_sub(1);
		c->give();
	}
	finished.fetch_add(1);
}

class ContendedLocks : public HostTableTest<contention>
{
};

TEST_P(ContendedLocks, EveryThreadGetsThroughAndNoMoreAtOnceThanLetIn)
{
	const contention &c = GetParam();
	c.init(c.lets_in);
	inside = most_inside = finished = 0;
	counted = 0;

	std::vector<std::thread> pool;
	for (unsigned t = 0; t < threads; t++)
		pool.emplace_back(worker, &c);
	const auto until = std::chrono::steady_clock::now() + watchdog;
	while (finished.load() < threads &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(5ms);

	if (finished.load() < threads) {
		ADD_FAILURE() << threads - finished.load() << " of " << threads
			      << " threads still waiting on the " << c.what
			      << " after " << watchdog.count()
			      << " s: a lost wake-up";
		/* Asleep for ever: left behind. */
		for (std::thread &t : pool)
			t.detach();
		return;
	}
	for (std::thread &t : pool)
		t.join();
	EXPECT_LE(most_inside.load(), c.lets_in);
	EXPECT_GE(most_inside.load(), 1u);
	if (c.lets_in == 1) {
		EXPECT_EQ(counted, (unsigned long)threads * rounds);
	}
	EXPECT_STREQ(host_log(), "") << "the lock checks found nothing wrong";
}

INSTANTIATE_TEST_SUITE_P(Locks, ContendedLocks,
			 ::testing::ValuesIn(contentions),
			 row_name<contention>);

/* Whether the thread sleeps, as /proc shows its state ('S'). */
bool sleeping(pid_t tid)
{
	char path[64], stat[256];
	snprintf(path, sizeof(path), "/proc/self/task/%d/stat", (int)tid);
	FILE *f = fopen(path, "r");
	if (!f)
		return false;
	size_t n = fread(stat, 1, sizeof(stat) - 1, f);
	fclose(f);
	stat[n] = '\0';
	const char *close = strrchr(stat, ')');
	return close && close[1] == ' ' && close[2] == 'S';
}

/* Static for the same reason as above. */
std::atomic<pid_t> sleeper_tid;
std::atomic<bool> sleeper_in;

void sleeper(const contention *c)
{
	sleeper_tid = (pid_t)syscall(SYS_gettid);
	c->take();
	sleeper_in = true;
	c->give();
}

class OneSleeper : public HostTableTest<contention>
{
};

/* One holder, one thread asleep on the lock, one release and nothing
 * else running: the release alone must let the sleeper in, at once. */
TEST_P(OneSleeper, OneReleaseLetsItIn)
{
	const contention &c = GetParam();
	c.init(c.lets_in);
	sleeper_tid = 0;
	sleeper_in = false;
	c.take();
	std::thread t(sleeper, &c);
	auto until = std::chrono::steady_clock::now() + 10s;
	while (!(sleeper_tid && sleeping(sleeper_tid)) &&
	       std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(1ms);
	const bool asleep = sleeper_tid && sleeping(sleeper_tid);
	c.give();
	ASSERT_TRUE(asleep) << "the thread never slept on the " << c.what;
	until = std::chrono::steady_clock::now() + 5s;
	while (!sleeper_in && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(1ms);
	EXPECT_TRUE(sleeper_in) << "the release did not wake the sleeper";
	if (!sleeper_in) {
		/* Another take and release may wake it yet. */
		c.take();
		c.give();
		until = std::chrono::steady_clock::now() + 5s;
		while (!sleeper_in && std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(1ms);
		if (!sleeper_in) {
			t.detach(); /* asleep for ever: left behind */
			return;
		}
	}
	t.join();
	EXPECT_STREQ(host_log(), "") << "the lock checks found nothing wrong";
}

INSTANTIATE_TEST_SUITE_P(Locks, OneSleeper,
			 ::testing::Values(contentions[0], contentions[1]),
			 row_name<contention>);

} /* namespace */
