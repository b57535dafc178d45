/*
 * The machine's side of a program's signals and death while its call
 * sleeps in a driver: the program's note (OP_SIGNAL) and the end of its
 * connection reach the call's task, and nothing else's.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "call_signals.h"
#include "linux/sched.h"
#include "linux/wait.h"
#include "media_host.h"
#include "wire.h"

namespace
{

DECLARE_WAIT_QUEUE_HEAD(queue);
std::atomic<int> ready;

void watch_sleeps(int asleep)
{
	if (asleep)
		call_signals::on_sleep();
}

/* The watcher, once for the program. */
void start_watching()
{
	static bool started = [] {
		host_sleep_watch(watch_sleeps);
		return call_signals::start();
	}();
	ASSERT_TRUE(started);
}

enum what_comes { NOTE, CLOSE };

struct call_case {
	const char *name;
	bool killable;
	what_comes comes;
	long result; /* the wait's: broken, or 0 once woken */
};

class call_signal_test : public ::testing::TestWithParam<call_case>
{
};

const call_case call_cases[] = {
	{ "NoteBreaksAnInterruptibleWait", false, NOTE, -ERESTARTSYS },
	{ "EndBreaksAnInterruptibleWait", false, CLOSE, -ERESTARTSYS },
	{ "EndBreaksAKillableWait", true, CLOSE, -ERESTARTSYS },
	{ "NoteLeavesAKillableWait", true, NOTE, 0 },
};

/* Until the task is in its wait: false after 20 s. */
bool until_waiting(const std::atomic<struct task_struct *> &ts)
{
	for (int i = 0; i < 20000; i++) {
		struct task_struct *t = ts.load();
		if (t && __atomic_load_n(&t->state, __ATOMIC_SEQ_CST) !=
				 TASK_RUNNING)
			return true;
		usleep(1000);
	}
	return false;
}

TEST_P(call_signal_test, ReachTheCallsTaskAlone)
{
	const call_case &c = GetParam();
	start_watching();
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
	auto call = std::make_shared<call_signals::call>(sv[0]);
	ready = 0;
	std::atomic<struct task_struct *> ts{ nullptr };
	std::atomic<bool> done{ false };
	std::atomic<long> result{ 1 };
	std::atomic<int> pending_after{ -1 };
	std::thread task([&] {
		call_signals::begin(call);
		ts = get_current();
		result = c.killable
				 ? wait_event_killable(queue, ready.load() != 0)
				 : wait_event_interruptible(queue,
							    ready.load() != 0);
		done = true;
		call_signals::end(call);
		pending_after = signal_pending(get_current());
	});
	ASSERT_TRUE(until_waiting(ts));
	if (c.comes == NOTE) {
		wire::signal_note n = { { wire::OP_SIGNAL, 0 }, SIGUSR1, 0 };
		ASSERT_EQ(wire::send_packet(sv[1], &n, sizeof(n)),
			  (ssize_t)sizeof(n));
	} else {
		close(sv[1]);
		sv[1] = -1;
	}
	if (c.result == 0) {
		/* Still asleep: only its wake-up ends the wait. */
		EXPECT_TRUE(until_waiting(ts));
		EXPECT_FALSE(done.load());
	} else {
		for (int i = 0; i < 20000 && !done; i++)
			usleep(1000);
		EXPECT_TRUE(done.load());
	}
	ready = 1;
	wake_up_all(&queue);
	task.join();
	EXPECT_EQ(result.load(), c.result);
	/* The signals ended with the call. */
	EXPECT_EQ(pending_after.load(), 0);
	close(sv[0]);
	if (sv[1] >= 0)
		close(sv[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, call_signal_test,
			 ::testing::ValuesIn(call_cases),
			 [](const ::testing::TestParamInfo<call_case> &info) {
				 return std::string(info.param.name);
			 });

/* A note that comes with no call running is left on the connection, for
 * its next reading to drop; a call's copy takes the notes that come
 * before its answer as signals and gives the answer. */
TEST(call_signals, NotesOutsideAndInsideACall)
{
	start_watching();
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
	wire::signal_note n = { { wire::OP_SIGNAL, 0 }, 0, 0 };
	ASSERT_EQ(wire::send_packet(sv[1], &n, sizeof(n)), (ssize_t)sizeof(n));
	char buf[64];
	ssize_t got = wire::recv_packet(sv[0], buf, sizeof(buf));
	EXPECT_TRUE(call_signals::is_signal(buf, (size_t)got));
	wire::header other = { wire::OP_MEM_REPLY, 0 };
	EXPECT_FALSE(call_signals::is_signal(&other, sizeof(other)));

	auto call = std::make_shared<call_signals::call>(sv[0]);
	std::atomic<int> pending_during{ -1 };
	std::atomic<ssize_t> answer{ -1 };
	ASSERT_EQ(wire::send_packet(sv[1], &n, sizeof(n)), (ssize_t)sizeof(n));
	wire::mem_reply rp = { { wire::OP_MEM_REPLY, 0 }, 0 };
	ASSERT_EQ(wire::send_packet(sv[1], &rp, sizeof(rp)),
		  (ssize_t)sizeof(rp));
	std::thread task([&] {
		get_current(); /* the thread is a task from now on */
		call_signals::begin(call);
		wire::mem_reply in;
		{
			call_signals::exchange turn;
			answer = call_signals::recv_in_call(sv[0], &in,
							    sizeof(in));
		}
		pending_during = signal_pending(get_current());
		call_signals::end(call);
	});
	task.join();
	EXPECT_EQ(answer.load(), (ssize_t)sizeof(rp));
	EXPECT_EQ(pending_during.load(), 1);
	close(sv[0]);
	close(sv[1]);
}

} /* namespace */
