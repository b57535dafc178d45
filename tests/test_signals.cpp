/* Signals: one sent to a task breaks its interruptible waits, a fatal one
 * its killable waits too, and nothing else of it or of other tasks. */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "linux/completion.h"
#include "linux/mutex.h"
#include "linux/sched.h"
#include "linux/wait.h"
#include "platform/thread_safety.h"
#include "support/host_fixture.h"

namespace
{

pid_t thread_id()
{
	return (pid_t)syscall(SYS_gettid);
}

DECLARE_WAIT_QUEUE_HEAD(queue);
std::atomic<int> ready;
struct completion finished;
DEFINE_MUTEX(held);

/* Whether a task is in its wait: its state set for a wait queue's sleep,
 * or the mutex marked as waited for. */
bool in_wait(struct task_struct *ts, bool mutex)
{
	if (mutex)
		return __atomic_load_n(&held.state, __ATOMIC_SEQ_CST) == 2;
	return __atomic_load_n(&ts->state, __ATOMIC_SEQ_CST) != TASK_RUNNING;
}

/* Until it is: false after 20 s. */
bool until_waiting(const std::atomic<struct task_struct *> &ts, bool mutex)
{
	for (int i = 0; i < 20000; i++) {
		if (ts && in_wait(ts, mutex))
			return true;
		usleep(1000);
	}
	return false;
}

enum wait_kind {
	INTERRUPTIBLE,
	KILLABLE,
	UNINTERRUPTIBLE,
	COMPLETION,
	MUTEX,
	MUTEX_KILLABLE,
};

/* The wait, on the calling thread: its result. */
long wait_for(wait_kind kind) NO_THREAD_SAFETY_ANALYSIS
{
	switch (kind) {
	case INTERRUPTIBLE:
		return wait_event_interruptible(queue, ready.load() != 0);
	case KILLABLE:
		return wait_event_killable(queue, ready.load() != 0);
	case UNINTERRUPTIBLE:
		wait_event(queue, ready.load() != 0);
		return 0;
	case COMPLETION:
		return wait_for_completion_interruptible(&finished);
	case MUTEX: {
		int r = mutex_lock_interruptible(&held);
		if (r == 0)
			mutex_unlock(&held);
		return r;
	}
	case MUTEX_KILLABLE: {
		int r = mutex_lock_killable(&held);
		if (r == 0)
			mutex_unlock(&held);
		return r;
	}
	}
	return -1;
}

/* What the wait waits for comes. */
void satisfy(wait_kind kind) NO_THREAD_SAFETY_ANALYSIS
{
	switch (kind) {
	case COMPLETION:
		complete(&finished);
		break;
	case MUTEX:
	case MUTEX_KILLABLE:
		mutex_unlock(&held);
		break;
	default:
		ready = 1;
		wake_up_all(&queue);
		break;
	}
}

/* The test's hold of the mutex, which the waiter waits for. */
void hold_mutex() NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock(&held);
}

struct signal_row {
	const char *what;
	wait_kind kind;
	int sig;
	bool before; /* sent before the wait begins, not while it sleeps */
	long result; /* a broken wait's, or 0 once satisfied */
};

class Signals : public HostTableTest<signal_row>
{
};

const signal_row signal_rows[] = {
	{ "InterruptibleBrokenBySignal", INTERRUPTIBLE, SIGUSR1, false,
	  -ERESTARTSYS },
	{ "InterruptibleBrokenByKill", INTERRUPTIBLE, SIGKILL, false,
	  -ERESTARTSYS },
	{ "InterruptibleSignalledBefore", INTERRUPTIBLE, SIGUSR1, true,
	  -ERESTARTSYS },
	{ "KillableKeepsWaitingThroughSignal", KILLABLE, SIGUSR1, true, 0 },
	{ "KillableBrokenByKill", KILLABLE, SIGKILL, false, -ERESTARTSYS },
	{ "UninterruptibleKeepsWaitingThroughKill", UNINTERRUPTIBLE, SIGKILL,
	  true, 0 },
	{ "CompletionBrokenBySignal", COMPLETION, SIGUSR1, false,
	  -ERESTARTSYS },
	{ "MutexBrokenBySignal", MUTEX, SIGUSR1, false, -EINTR },
	{ "MutexSignalledBefore", MUTEX, SIGTERM, true, -EINTR },
	{ "KillableMutexKeepsWaitingThroughSignal", MUTEX_KILLABLE, SIGUSR1,
	  true, 0 },
	{ "KillableMutexBrokenByKill", MUTEX_KILLABLE, SIGKILL, false, -EINTR },
};

TEST_P(Signals, BreakTheWaitsTheyReach)
{
	const signal_row &r = GetParam();
	ready = 0;
	init_completion(&finished);
	const bool mutex = r.kind == MUTEX || r.kind == MUTEX_KILLABLE;
	if (mutex)
		hold_mutex();
	std::atomic<pid_t> tid{ 0 };
	std::atomic<struct task_struct *> ts{ nullptr };
	std::atomic<bool> go{ false }, done{ false };
	std::atomic<long> result{ 1 };
	std::thread waiter([&] {
		ts = get_current(); /* the thread is a task from now on */
		tid = thread_id();
		while (!go)
			usleep(100);
		result = wait_for(r.kind);
		done = true;
		host_signal_clear();
	});
	while (!tid)
		usleep(100);
	if (r.before) {
		EXPECT_EQ(host_signal(tid, r.sig), 0);
	}
	go = true;
	if (!r.before) {
		EXPECT_TRUE(until_waiting(ts, mutex));
		EXPECT_EQ(host_signal(tid, r.sig), 0);
	}
	if (r.result == 0) {
		/* Not broken: still waiting for what it waits for. */
		EXPECT_TRUE(until_waiting(ts, mutex));
		EXPECT_FALSE(done.load());
	} else {
		/* Broken: it returns with nothing come. */
		for (int i = 0; i < 20000 && !done; i++)
			usleep(1000);
		EXPECT_TRUE(done.load());
	}
	/* What it waited for comes (a broken wait has left already). */
	satisfy(r.kind);
	waiter.join();
	EXPECT_EQ(result.load(), r.result);
	EXPECT_FALSE(mutex_is_locked(&held));
}

INSTANTIATE_TEST_SUITE_P(Rows, Signals, ::testing::ValuesIn(signal_rows),
			 row_name<signal_row>);

class SignalTasks : public HostTest
{
};

/* Two tasks wait on one queue: the one signalled returns, the other goes
 * on waiting and finds its condition. */
TEST_F(SignalTasks, ASignalReachesItsTaskAlone)
{
	ready = 0;
	std::atomic<pid_t> first{ 0 }, second{ 0 };
	std::atomic<struct task_struct *> first_ts{ nullptr },
		second_ts{ nullptr };
	std::atomic<long> first_result{ 1 }, second_result{ 1 };
	std::atomic<bool> second_done{ false };
	std::thread a([&] {
		first_ts = get_current();
		first = thread_id();
		first_result = wait_for(INTERRUPTIBLE);
		host_signal_clear();
	});
	std::thread b([&] {
		second_ts = get_current();
		second = thread_id();
		second_result = wait_for(INTERRUPTIBLE);
		second_done = true;
	});
	while (!first || !second)
		usleep(100);
	ASSERT_TRUE(until_waiting(first_ts, false));
	ASSERT_TRUE(until_waiting(second_ts, false));
	ASSERT_EQ(host_signal(first, SIGINT), 0);
	a.join();
	EXPECT_EQ(first_result.load(), -ERESTARTSYS);
	EXPECT_TRUE(until_waiting(second_ts, false));
	EXPECT_FALSE(second_done.load());
	EXPECT_FALSE(signal_pending(get_current()));
	satisfy(INTERRUPTIBLE);
	b.join();
	EXPECT_EQ(second_result.load(), 0);
}

/* Pending until delivered, on the task alone; fatal only for SIGKILL. */
TEST_F(SignalTasks, PendingUntilDelivered)
{
	struct task_struct *me = get_current();
	EXPECT_FALSE(signal_pending(me));
	ASSERT_EQ(host_signal(thread_id(), SIGHUP), 0);
	EXPECT_TRUE(signal_pending(me));
	EXPECT_FALSE(fatal_signal_pending(me));
	EXPECT_TRUE(signal_pending_state(TASK_INTERRUPTIBLE, me));
	EXPECT_FALSE(signal_pending_state(TASK_KILLABLE, me));
	EXPECT_FALSE(signal_pending_state(TASK_UNINTERRUPTIBLE, me));
	ASSERT_EQ(host_signal(thread_id(), SIGKILL), 0);
	EXPECT_TRUE(fatal_signal_pending(me));
	EXPECT_TRUE(signal_pending_state(TASK_KILLABLE, me));
	host_signal_clear();
	EXPECT_FALSE(signal_pending(me));
	EXPECT_FALSE(fatal_signal_pending(me));
}

struct refusal_row {
	const char *what;
	bool known_task;
	int sig;
	int result;
};

class SignalRefusals : public HostTableTest<refusal_row>
{
};

const refusal_row refusal_rows[] = {
	{ "NoSuchTask", false, SIGUSR1, -ESRCH },
	{ "SignalZero", true, 0, -EINVAL },
	{ "PastTheLastSignal", true, 65, -EINVAL },
	{ "NegativeSignal", true, -1, -EINVAL },
	{ "TheLastSignal", true, 64, 0 },
};

TEST_P(SignalRefusals, AreSaidAndChangeNothing)
{
	const refusal_row &r = GetParam();
	struct task_struct *me = get_current();
	/* A thread id no task has: one past every thread of the process's. */
	pid_t tid = r.known_task ? thread_id() : (pid_t)0x7ffffff0;
	EXPECT_EQ(host_signal(tid, r.sig), r.result);
	EXPECT_EQ(signal_pending(me), r.result == 0);
	host_signal_clear();
}

INSTANTIATE_TEST_SUITE_P(Rows, SignalRefusals,
			 ::testing::ValuesIn(refusal_rows),
			 row_name<refusal_row>);

} /* namespace */
