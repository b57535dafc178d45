/*
 * The suite's own waits have deadlines: a reset that waits for a file
 * never released, a thread asleep for ever, a stage never reached and a
 * file that never ends fail their test instead of holding the run.
 */
#include <gtest/gtest-spi.h>

#include <atomic>
#include <chrono>
#include <string>

#include "linux/mutex.h"
#include "media_process_testing.h"
#include "platform/thread_safety.h"
#include "support/host_fixture.h"

namespace
{

using namespace std::chrono_literals;

class Deadlines : public HostTest
{
};

/* Each death test's statement runs in a child of the test's program;
 * the program itself goes on. */
class DeadlinesDeathTest : public HostTest
{
};

std::atomic<bool> inside_getbind;

/* The fake's getbind entry never returns: its file is never released. */
void stuck_getbind(const media_fake_call *call, void *)
{
	if (call->entry != MEDIA_FAKE_SRC_GETBIND)
		return;
	inside_getbind = true;
	for (;;)
		std::this_thread::sleep_for(1s);
}

void reset_behind_a_stuck_call()
{
	if (host_module_load() != 0)
		return;
	int fd = host_open(MEDIA_DEVICE_PATH);
	media_fake_register_src(MEDIA_CHAN_BASE, 8, 8);
	media_fake_set_hook(stuck_getbind, nullptr);
	std::thread([fd] {
		media_bind_param p = { MEDIA_CHAN_BASE, 0 };
		host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&p);
	}).detach();
	wait_until([] { return inside_getbind.load(); }, "the stuck call");
	reset_within(200ms);
}

TEST_F(DeadlinesDeathTest, AResetWaitingForAFileNeverReleasedGivesUp)
{
	EXPECT_EXIT(reset_behind_a_stuck_call(), ::testing::ExitedWithCode(1),
		    "host_reset still waits after 200 ms: a file is never "
		    "released");
}

struct mutex held;

/* Holds the lock for ever: the sleeper never gets it. */
void join_a_sleeper() NO_THREAD_SAFETY_ANALYSIS
{
	mutex_init(&held);
	mutex_lock(&held);
	bounded_threads sleepers("sleepers");
	sleepers.add([]() NO_THREAD_SAFETY_ANALYSIS { mutex_lock(&held); });
	sleepers.join(200ms);
}

TEST_F(DeadlinesDeathTest, AThreadAsleepForEverGivesUpItsJoin)
{
	EXPECT_EXIT(join_a_sleeper(), ::testing::ExitedWithCode(1),
		    "1 of 1 sleepers still running after 200 ms");
}

TEST_F(DeadlinesDeathTest, AStageNeverReachedGivesUp)
{
	EXPECT_EXIT(wait_until([] { return false; }, "the stage", 100ms),
		    ::testing::ExitedWithCode(1),
		    "the stage: not after 100 ms");
}

TEST_F(Deadlines, AWaitThatEndsInTimeGoesOn)
{
	std::atomic<int> polls{ 0 };
	wait_until([&] { return ++polls == 3; }, "three polls");
	EXPECT_EQ(polls.load(), 3);
	bounded_threads quick("quick threads");
	std::atomic<int> ran{ 0 };
	for (int i = 0; i < 3; i++)
		quick.add([&] { ran++; });
	quick.join();
	EXPECT_EQ(ran.load(), 3);
}

struct limit_case {
	const char *what;
	long below; /* the limit, as bytes below the file's whole size */
	bool fails;
};

class ReadAllLimit : public LoadedTableTest<limit_case>
{
};

/* A read past the limit stops there and fails the test; a file that ends
 * at the limit or before it reads whole. */
TEST_P(ReadAllLimit, StopsAtTheLimitAndSaysSo)
{
	const limit_case &c = GetParam();
	int fd = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(fd, 0);
	const std::string whole = read_all(fd);
	ASSERT_EQ(host_close(fd), 0);
	ASSERT_GT(whole.size(), 100u);

	const unsigned long limit = whole.size() - c.below;
	fd = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(fd, 0);
	std::string got;
	::testing::TestPartResultArray failures;
	{
		::testing::ScopedFakeTestPartResultReporter catcher(
			::testing::ScopedFakeTestPartResultReporter::
				INTERCEPT_ONLY_CURRENT_THREAD,
			&failures);
		got = read_all(fd, 7, limit);
	}
	EXPECT_EQ(host_close(fd), 0);
	EXPECT_EQ(got, whole.substr(0, limit));
	ASSERT_EQ(failures.size(), c.fails ? 1 : 0);
	if (c.fails) {
		EXPECT_NE(std::string(failures.GetTestPartResult(0).message())
				  .find("goes on past " +
					std::to_string(limit) +
					" bytes: stopped there"),
			  std::string::npos)
			<< failures.GetTestPartResult(0).message();
	}
}

INSTANTIATE_TEST_SUITE_P(Limits, ReadAllLimit,
			 ::testing::Values(limit_case{ "below", 50, true },
					   limit_case{ "one_below", 1, true },
					   limit_case{ "exact", 0, false },
					   limit_case{ "above", -10, false }),
			 row_name<limit_case>);

} /* namespace */
