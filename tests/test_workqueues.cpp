/* Work queues and delayed work, on the virtual clock. */
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "linux/completion.h"
#include "linux/hardirq.h"
#include "linux/sched.h"
#include "linux/workqueue.h"
#include "support/host_fixture.h"

namespace
{

// Queues work items and checks which ran, in what order, on which thread and when. The work
// functions append "name@thread" to the shared list ran under ran_lock, and a test flushes the
// queue before it takes the list with taken() and compares it. Delayed work adds a timer in front
// of the queue, so those tests move the virtual clock, at 10 ms a jiffy, before they flush.
const uint64_t ms = 1000000;

std::mutex ran_lock;
std::vector<std::string> ran;

// work has to stay the first member: run_named gets a pointer to it and casts that to the whole
// struct.
struct named_work {
	struct work_struct work;
	const char *name;
};

void run_named(struct work_struct *w)
{
	named_work *n = (named_work *)w;
	std::lock_guard<std::mutex> hold(ran_lock);
	// A "!" is added in interrupt context, so an expected "c@jobs" also proves that the item ran
	// in process context.
	ran.push_back(std::string(n->name) + "@" + get_current()->comm +
		      (in_interrupt() ? "!" : ""));
}

std::vector<std::string> taken()
{
	std::lock_guard<std::mutex> hold(ran_lock);
	std::vector<std::string> out;
	// The swap leaves ran empty, so each check sees only what ran since the one before.
	out.swap(ran);
	return out;
}

class Work : public HostTest
{
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		// ran is global and may still hold entries of an earlier test.
		taken();
		for (unsigned i = 0; i < 3; i++) {
			INIT_WORK(&items[i].work, run_named);
			items[i].name = names[i];
		}
	}
	const char *names[3] = { "a", "b", "c" };
	named_work items[3];
};

TEST_F(Work, RunInOrderInProcessContextOnTheQueuesThread)
{
	struct workqueue_struct *wq = create_singlethread_workqueue("jobs");
	ASSERT_NE(wq, nullptr);
	// Queued as c, a, b, so the expected result follows the order of queueing and not that of the
	// names or the array.
	EXPECT_EQ(queue_work(wq, &items[2].work), 1);
	EXPECT_EQ(queue_work(wq, &items[0].work), 1);
	EXPECT_EQ(queue_work(wq, &items[1].work), 1);
	flush_workqueue(wq);
	EXPECT_EQ(taken(),
		  (std::vector<std::string>{ "c@jobs", "a@jobs", "b@jobs" }));
	destroy_workqueue(wq);

	EXPECT_EQ(schedule_work(&items[0].work), 1);
	flush_scheduled_work();
	EXPECT_EQ(taken(), std::vector<std::string>{ "a@kworker/0:1" });
}

uint64_t ran_at;

void note_time(struct work_struct *w)
{
	(void)w;
	ran_at = host_time_now();
}

/* Work queued before the clock is moved runs at the time it was queued,
 * not at the end of the move: a watchdog it arms counts from then. */
TEST_F(Work, QueuedBeforeAMoveRunsBeforeTheClockMoves)
{
	struct work_struct w;
	INIT_WORK(&w, note_time);
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE(round);
		uint64_t before = host_time_now();
		// A value the clock does not reach here, so a work item that did not run fails the
		// comparison with before.
		ran_at = ~(uint64_t)0;
		ASSERT_EQ(schedule_work(&w), 1);
		host_time_advance(100 * ms);
		EXPECT_EQ(ran_at, before);
		EXPECT_EQ(host_time_now(), before + 100 * ms);
	}
}

struct completion gate;
void wait_at_gate(struct work_struct *)
{
	// Keeps the queue's thread busy, so the items queued behind this one stay pending until the
	// test completes the gate.
	wait_for_completion(&gate);
}

/* A pending item queued again runs once; cancel_work_sync takes a
 * pending item off its queue before it runs. */
TEST_F(Work, APendingItemIsQueuedOnceAndCanBeCancelled)
{
	init_completion(&gate);
	struct work_struct blocker;
	INIT_WORK(&blocker, wait_at_gate);
	struct workqueue_struct *wq = create_workqueue("jobs");
	queue_work(wq, &blocker);
	EXPECT_EQ(queue_work(wq, &items[0].work), 1);
	EXPECT_EQ(queue_work(wq, &items[0].work), 0) << "pending already";
	EXPECT_TRUE(work_pending(&items[0].work));
	EXPECT_EQ(queue_work(wq, &items[1].work), 1);
	EXPECT_EQ(cancel_work_sync(&items[1].work), 1);
	EXPECT_EQ(cancel_work_sync(&items[1].work), 0);
	// Has to come before the flush, which waits for the blocker and would not return while the
	// gate is shut.
	complete(&gate);
	flush_workqueue(wq);
	EXPECT_EQ(taken(), std::vector<std::string>{ "a@jobs" });
	EXPECT_FALSE(work_pending(&items[0].work));
	destroy_workqueue(wq);
}

struct delayed_row {
	const char *what;
	unsigned long delay; /* jiffies */
	bool cancel;	     /* cancel_delayed_work at 20 ms */
	uint64_t first_look; /* ns: nothing has run yet */
	std::vector<std::string> at_100ms;
};

class DelayedWork : public HostTableTest<delayed_row>
{
};

// A delay of 5 jiffies ends at 50 ms, so a look at 49 ms is 1 ms too early for the work to have
// run.
const delayed_row delayed_rows[] = {
	{ "RunsWhenItsTimerExpires", 5, false, 49 * ms, { "d@kworker/0:1" } },
	{ "NoDelayQueuesAtOnce", 0, false, 0, { "d@kworker/0:1" } },
	{ "CancelledBeforeItsTimer", 5, true, 20 * ms, {} },
};

void run_delayed(struct work_struct *w)
{
	(void)to_delayed_work(w);
	std::lock_guard<std::mutex> hold(ran_lock);
	ran.push_back(std::string("d@") + get_current()->comm);
}

TEST_P(DelayedWork, IsQueuedByItsTimer)
{
	const delayed_row &r = GetParam();
	taken();
	struct delayed_work dw;
	INIT_DELAYED_WORK(&dw, run_delayed);
	ASSERT_EQ(schedule_delayed_work(&dw, r.delay), 1);
	// Without a delay the item goes straight to its queue and may already have run, so only the
	// delayed rows can count on it being pending.
	if (r.delay) {
		EXPECT_EQ(schedule_delayed_work(&dw, r.delay), 0) << "pending";
	}
	host_time_advance(r.first_look);
	if (r.delay) {
		EXPECT_TRUE(delayed_work_pending(&dw)) << "not yet run";
	}
	if (r.cancel) {
		EXPECT_EQ(cancel_delayed_work(&dw), 1);
		EXPECT_FALSE(delayed_work_pending(&dw));
	}
	// The rest of the 100 ms, whatever the first look took: 51 ms after a look at 49.
	host_time_advance(100 * ms - r.first_look);
	flush_scheduled_work();
	EXPECT_EQ(taken(), r.at_100ms);
	// dw is on the stack, so neither a timer nor a queue may still hold it when the test returns.
	EXPECT_EQ(cancel_delayed_work_sync(&dw), 0) << "nothing left";
}

INSTANTIATE_TEST_SUITE_P(Rows, DelayedWork, ::testing::ValuesIn(delayed_rows),
			 row_name<delayed_row>);

/* destroy_workqueue runs what is queued first. */
TEST_F(Work, DestroyRunsWhatIsQueued)
{
	struct workqueue_struct *wq = create_workqueue("jobs");
	queue_work(wq, &items[0].work);
	queue_work(wq, &items[1].work);
	destroy_workqueue(wq);
	EXPECT_EQ(taken(), (std::vector<std::string>{ "a@jobs", "b@jobs" }));
}

} /* namespace */
