/* Wait queues, completions and kernel threads, on the virtual clock. */
#include <atomic>
#include <cstring>
#include <string>

#include "linux/completion.h"
#include "linux/delay.h"
#include "linux/hardirq.h"
#include "linux/kthread.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/timer.h"
#include "linux/wait.h"
#include "support/host_fixture.h"

namespace
{

// Runs completions, wait queues, kthreads and a mutex against a virtual clock whose tick is 10 ms.
// A test starts tasks, calls host_time_advance to let them run, then compares what they left in
// the shared atomics with what it expects. host_time_advance(0) runs tasks that are ready without
// moving the time. Waits made by the test itself move the clock too, so timeouts are checked
// exactly and not within a margin. The globals outlive a test, so each test sets the ones it uses
// before it starts a thread.
const uint64_t ms = 1000000;

struct completion done;
void complete_it(unsigned long)
{
	complete(&done);
}

struct completion_row {
	const char *what;
	int completes_before; /* complete() calls before the wait */
	long timer_ticks;     /* a timer completes it then; 0: none */
	unsigned long timeout;
	unsigned long left;   /* what the wait returns */
	uint64_t clock_after; /* ns */
};

class Completions : public HostTableTest<completion_row>
{
};

// In CompletedByATimer the timer fires at tick 2 of a timeout of 5, so the wait returns the 3
// ticks left and the clock stands at 20 ms. When the timeout runs out, the result is 0 and all 5
// ticks, 50 ms, have passed.
const completion_row completion_rows[] = {
	{ "DoneBeforeTheWait", 1, 0, 10, 10, 0 },
	{ "TheTimeoutRunsOut", 0, 0, 5, 0, 50 * ms },
	{ "CompletedByATimer", 0, 2, 5, 3, 20 * ms },
	{ "EachCompleteServesOneWait", 2, 0, 4, 4, 0 },
};

TEST_P(Completions, WaitForOneDoneOrTheTimeout)
{
	const completion_row &r = GetParam();
	init_completion(&done);
	for (int i = 0; i < r.completes_before; i++)
		complete(&done);
	struct timer_list t;
	// Set up in each row, armed or not, because del_timer_sync below is called in each row and
	// needs an initialised timer.
	setup_timer(&t, complete_it, 0);
	if (r.timer_ticks)
		mod_timer(&t, jiffies + (unsigned long)r.timer_ticks);
	EXPECT_EQ(wait_for_completion_timeout(&done, r.timeout), r.left);
	EXPECT_EQ(host_time_now(), r.clock_after);
	// A wait uses up one complete(). With two calls before it one is left over, so only that row
	// still reads as done.
	EXPECT_EQ(completion_done(&done), r.completes_before > 1);
	del_timer_sync(&t);
}

INSTANTIATE_TEST_SUITE_P(Rows, Completions,
			 ::testing::ValuesIn(completion_rows),
			 row_name<completion_row>);

class Waits : public HostTest
{
};

/* A kthread that counts its rounds, sleeping 10 ms (two ticks: one for
 * the part of a tick, one more) between them, until told to stop. */
std::atomic<int> rounds;
char kthread_comm[TASK_COMM_LEN];
std::atomic<bool> kthread_in_interrupt;

int counting_thread(void *data)
{
	strcpy(kthread_comm, get_current()->comm);
	kthread_in_interrupt = in_interrupt();
	while (!kthread_should_stop()) {
		rounds++;
		msleep(10);
	}
	// The argument comes back as the exit code, which kthread_stop returns: the 42 given to
	// kthread_run.
	return (int)(intptr_t)data;
}

TEST_F(Waits, AKthreadRunsInProcessContextUntilStopped)
{
	rounds = 0;
	struct task_struct *k =
		kthread_run(counting_thread, (void *)42, "counter/%d", 7);
	ASSERT_FALSE(IS_ERR(k));
	host_time_advance(0);
	EXPECT_EQ(rounds.load(), 1) << "its first round, then asleep";
	host_time_advance(100 * ms);
	EXPECT_EQ(rounds.load(), 6) << "a round at 0, 20, 40, 60, 80, 100 ms";
	EXPECT_STREQ(kthread_comm, "counter/7");
	EXPECT_STREQ(k->comm, "counter/7");
	EXPECT_FALSE(kthread_in_interrupt.load());
	EXPECT_EQ(kthread_stop(k), 42);
}

// Sets rounds to -1 so that even a single run would show against the 0 the test expects.
int never_runs(void *)
{
	rounds = -1;
	return 0;
}

TEST_F(Waits, AKthreadStoppedBeforeItsFirstWakeNeverRuns)
{
	rounds = 0;
	// kthread_create leaves the new thread asleep, where kthread_run would also wake it. Stopped
	// in that state, it ends without calling its function, and kthread_stop gives -EINTR.
	struct task_struct *k = kthread_create(never_runs, nullptr, "idle");
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_EQ(kthread_stop(k), -EINTR);
	EXPECT_EQ(rounds.load(), 0);
}

DECLARE_WAIT_QUEUE_HEAD(queue);
std::atomic<bool> flag;
std::atomic<int> passed;

int waits_uninterruptibly(void *)
{
	// The stop test is part of the condition so that kthread_stop can end the wait even while flag
	// is false.
	wait_event(queue, flag.load() || kthread_should_stop());
	passed++;
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

/* wake_up_interruptible leaves a task that sleeps uninterruptibly; both
 * wake_up and wake_up_all wake it. */
TEST_F(Waits, AWakeUpReachesTheSleepersOfItsStates)
{
	struct wake_row {
		const char *what;
		void (*wake)(wait_queue_head_t *);
		int passed;
	} rows[] = {
		{ "interruptible",
		  [](wait_queue_head_t *q) { wake_up_interruptible(q); }, 0 },
		{ "normal", [](wait_queue_head_t *q) { wake_up(q); }, 2 },
		{ "all", [](wait_queue_head_t *q) { wake_up_all(q); }, 2 },
	};
	for (const wake_row &r : rows) {
		SCOPED_TRACE(r.what);
		flag = false;
		passed = 0;
		struct task_struct *a =
			kthread_run(waits_uninterruptibly, nullptr, "a");
		struct task_struct *b =
			kthread_run(waits_uninterruptibly, nullptr, "b");
		// Both threads must be asleep on the queue before flag is set; otherwise they would pass
		// on the condition alone and the wake-up would prove nothing.
		host_time_advance(0);
		EXPECT_TRUE(waitqueue_active(&queue));
		// Set before the wake-up, since a woken sleeper checks the condition again and goes back
		// to sleep if it is still false.
		flag = true;
		r.wake(&queue);
		host_time_advance(0);
		/* wake_up wakes every sleeper that is not exclusive. */
		EXPECT_EQ(passed.load(), r.passed);
		// In the interruptible row both threads still sleep here, and it is the stop that wakes
		// them. They then raise passed, which is why it is checked before this and cleared for
		// each row.
		kthread_stop(a);
		kthread_stop(b);
		EXPECT_FALSE(waitqueue_active(&queue));
	}
}

TEST_F(Waits, WaitEventReturnsAtOnceWhenTheConditionHolds)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	EXPECT_EQ(wait_event_interruptible(q, true), 0);
	EXPECT_EQ(wait_event_timeout(q, 1 + 1 == 2, 5), 5);
	EXPECT_EQ(wait_event_interruptible_timeout(q, false, 3), 0);
	// The first two waits take no time, so the 30 ms are the 3 ticks of the last one.
	EXPECT_EQ(host_time_now(), 30 * ms);
	EXPECT_FALSE(waitqueue_active(&q)) << "the entry left the queue";
}

DEFINE_MUTEX(shared_mutex);
std::atomic<int> trylock_result;

/* Taken and released across calls, which the lock analysis does not
 * follow. */
#if defined(__clang__)
#define ACROSS_CALLS __attribute__((no_thread_safety_analysis))
#else
#define ACROSS_CALLS
#endif

int take_shared() ACROSS_CALLS
{
	return mutex_lock_interruptible(&shared_mutex);
}

void release_shared() ACROSS_CALLS
{
	mutex_unlock(&shared_mutex);
}

int try_the_mutex(void *) ACROSS_CALLS
{
	trylock_result = mutex_trylock(&shared_mutex);
	// A mutex is released by the task that took it, so a successful try is undone here and not in
	// the test.
	if (trylock_result)
		mutex_unlock(&shared_mutex);
	return 0;
}

/* What another task's mutex_trylock finds, and mutex_is_locked says,
 * with the mutex held here or not. */
TEST_F(Waits, TrylockTakesOnlyAFreeMutex)
{
	for (bool held : { true, false }) {
		SCOPED_TRACE(held ? "held" : "free");
		if (held) {
			ASSERT_EQ(take_shared(), 0);
		}
		EXPECT_EQ(mutex_is_locked(&shared_mutex), held ? 1 : 0);
		// Neither result of mutex_trylock is -1, so a thread that has not run cannot pass for one
		// that was refused.
		trylock_result = -1;
		struct task_struct *k =
			kthread_run(try_the_mutex, nullptr, "trier");
		host_time_advance(0);
		EXPECT_EQ(trylock_result.load(), held ? 0 : 1);
		kthread_stop(k);
		if (held)
			release_shared();
		EXPECT_EQ(mutex_is_locked(&shared_mutex), 0);
	}
}

} /* namespace */
