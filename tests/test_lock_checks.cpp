/*
 * The kernel mutex's debug checks: a mutex locked again by its holder,
 * unlocked by a thread that does not hold it, unlocked while free, or
 * still held when the module's memory goes, is reported in the words of a
 * debug kernel, with a backtrace, on standard error and in the log.  Each
 * misuse runs in a child process, on a thread named lock_misuse; a mutex
 * locked twice sleeps for ever, as in the kernel.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "linux/mutex.h"
#include "media_manage/media_manage.h"
#include "platform/thread_safety.h"
#include "support/host_fixture.h"

namespace
{

using namespace std::chrono_literals;

/* The misuses are on purpose: the compiler's lock analysis, which
 * refuses them where it sees them, looks away. */
#define MISUSE NO_THREAD_SAFETY_ANALYSIS

struct mutex lock_a, lock_b, lock_c;
std::atomic<bool> returned;

void name_thread()
{
	pthread_setname_np(pthread_self(), "lock_misuse");
}

__attribute__((__noinline__)) void take_twice() MISUSE
{
	mutex_lock(&lock_a);
	mutex_lock(&lock_a);
	returned = true;
}

__attribute__((__noinline__)) void release_for_another() MISUSE
{
	mutex_unlock(&lock_b);
	returned = true;
}

__attribute__((__noinline__)) void release_unheld() MISUSE
{
	mutex_unlock(&lock_c);
	returned = true;
}

struct mutex *pts_lock()
{
	return &media_handle.pts_ctrl.muGetPts;
}

__attribute__((__noinline__)) void hold_the_pts_lock_and_unload() MISUSE
{
	mutex_lock(pts_lock());
	returned = host_module_unload() == 0;
}

__attribute__((__noinline__)) void unload_while_another_holds()
{
	returned = host_module_unload() == 0;
}

struct misuse {
	const char *what;
	/* Set up on the child's main thread: what another thread holds. */
	void (*before)();
	/* On the thread named lock_misuse. */
	void (*misuse)();
	/* Whether the misusing thread comes back from it (and sets
	 * returned, an unload when it succeeded). */
	bool comes_back;
	/* Each must be found, in order, on standard error and in the log. */
	std::vector<std::string> report;
};

const std::string hex = "[0-9a-f]+";
const std::string sym = "\\+0x" + hex + "/0x" + hex;
const std::string task = "lock_misuse/[0-9]+";
const std::string usage = "\\{\\+\\.\\+\\.\\.\\.\\}";

/* The first frame of a backtrace: the service, called from fn. */
std::string first_frame(const std::string &service, const std::string &fn)
{
	return "Backtrace:\n\\[<" + hex + ">\\] \\(" + service + sym +
	       "\\) from \\[<" + hex + ">\\] \\([^\n]*" + fn + sym;
}

const misuse misuses[] = {
	{ "locked_twice_by_its_holder",
	  [] { mutex_init(&lock_a); },
	  take_twice,
	  false,
	  {
		  "\n=============================================\n"
		  "\\[ INFO: possible recursive locking detected \\]\n"
		  "3\\.0\\.0 #1\n"
		  "---------------------------------------------\n" +
			  task + " is trying to acquire lock:\n \\(&lock_a\\)" +
			  usage + ", at: \\[<" + hex + ">\\] [^\n]*take_twice" +
			  sym +
			  "\n\n"
			  "but task is already holding lock:\n \\(&lock_a\\)" +
			  usage + ", at: \\[<" + hex + ">\\] [^\n]*take_twice" +
			  sym + "\n\n",
		  "other info that might help us debug this:\n"
		  " Possible unsafe locking scenario:\n\n"
		  "       CPU0\n"
		  "       ----\n"
		  "  lock\\(&lock_a\\);\n"
		  "  lock\\(&lock_a\\);\n\n"
		  " \\*\\*\\* DEADLOCK \\*\\*\\*\n\n"
		  " May be due to missing lock nesting notation\n\n"
		  "1 lock held by " +
			  task + ":\n #0:  \\(&lock_a\\)" + usage + ", at: ",
		  "\n\nstack backtrace:\n" +
			  first_frame("mutex_lock", "take_twice"),
	  } },
	{ "unlocked_by_another_thread",
	  []() MISUSE {
		  mutex_init(&lock_b);
		  mutex_lock(&lock_b);
	  },
	  release_for_another,
	  true,
	  {
		  "------------\\[ cut here \\]------------\n"
		  "WARNING: at platform/kernel/locks\\.cpp:[0-9]+ "
		  "debug_mutex_unlock" +
			  sym +
			  "\\(\\)\n"
			  "DEBUG_LOCKS_WARN_ON\\(lock->owner != "
			  "current_thread_info\\(\\)\\)\n"
			  "Modules linked in: media_process\n" +
			  first_frame("mutex_unlock", "release_for_another"),
		  "\n---\\[ end trace 0000000000000000 \\]---\n",
	  } },
	{ "unlocked_while_free",
	  [] { mutex_init(&lock_c); },
	  release_unheld,
	  true,
	  {
		  "\n=====================================\n"
		  "\\[ BUG: bad unlock balance detected! \\]\n"
		  "-------------------------------------\n" +
			  task +
			  " is trying to release lock \\(&lock_c\\) at:\n\\[<" +
			  hex + ">\\] [^\n]*release_unheld" + sym +
			  "\n"
			  "but there are no more locks to release!\n\n"
			  "other info that might help us debug this:\n"
			  "no locks held by " +
			  task + "\\.\n\nstack backtrace:\n" +
			  first_frame("mutex_unlock", "release_unheld"),
	  } },
	{ "held_by_the_unloader_when_the_module_goes",
	  [] { (void)host_module_load(); },
	  hold_the_pts_lock_and_unload,
	  true,
	  {
		  "\n=========================\n"
		  "\\[ BUG: held lock freed! \\]\n"
		  "-------------------------\n" +
			  task + " is freeing memory " + hex + "-" + hex +
			  ", with a lock still held there!\n"
			  " \\(&media_handle\\.pts_ctrl\\.muGetPts\\)" +
			  usage + ", at: \\[<" + hex +
			  ">\\] [^\n]*hold_the_pts_lock_and_unload" + sym +
			  "\n1 lock held by " + task +
			  ":\n #0:  \\(&media_handle\\.pts_ctrl\\.muGetPts\\)",
		  "\nstack backtrace:\nBacktrace:\n\\[<" + hex + ">\\] \\(" +
			  "[^\n]*debug_check_no_locks_freed" + sym +
			  "\\) from ",
	  } },
	{ "held_by_another_thread_when_the_module_goes",
	  []() MISUSE {
		  (void)host_module_load();
		  mutex_lock(pts_lock());
	  },
	  unload_while_another_holds,
	  true,
	  {
		  "\n=========================\n"
		  "\\[ BUG: held lock freed! \\]\n"
		  "-------------------------\n" +
			  task + " is freeing memory " + hex + "-" + hex +
			  ", with a lock still held there!\n"
			  " \\(&media_handle\\.pts_ctrl\\.muGetPts\\)" +
			  usage + ", at: \\[<" + hex + ">\\] " +
			  "[^\n]*\nno locks held by " + task + "\\.\n",
		  "\nstack backtrace:\nBacktrace:\n",
	  } },
};

/* What a test expects: the report on standard error, then the log. */
const char log_marker[] = "\n---- log ----\n";

/* The log with each line's level marker taken out. */
std::string without_markers(const std::string &log)
{
	return std::regex_replace(log, std::regex("(^|\n)<[0-7]>"), "$1");
}

/* Whether each expression is found in text, one after the other. */
void expect_in_order(const std::string &text,
		     const std::vector<std::string> &res, const char *where)
{
	std::string rest = text;
	for (const std::string &re : res) {
		std::smatch m;
		if (!std::regex_search(rest, m, std::regex(re))) {
			ADD_FAILURE() << "not on " << where << ":\n"
				      << re << "\nin:\n"
				      << text;
			return;
		}
		rest = m.suffix();
	}
}

/* In the child: the misuse on its own thread, until it came back or its
 * report's last expected part is in the log; then the log after the
 * marker, and 0 when the thread came back as it should.  */
int run_misuse(const misuse &m)
{
	host_reset();
	returned = false;
	m.before();
	std::atomic<bool> done{ false };
	std::thread t([&] {
		name_thread();
		m.misuse();
		done = true;
	});
	const std::regex last(m.report.back());
	bool reported = false;
	for (auto until = std::chrono::steady_clock::now() + 30s;
	     std::chrono::steady_clock::now() < until;) {
		if (done)
			break;
		if (!m.comes_back &&
		    std::regex_search(without_markers(host_log()), last)) {
			reported = true;
			break;
		}
		std::this_thread::sleep_for(10ms);
	}
	fprintf(stderr, "%s%s", log_marker, host_log());
	fflush(stderr);
	if (m.comes_back) {
		t.join();
		return returned ? 0 : 3;
	}
	/* Asleep on its own lock: the child ends without it. */
	t.detach();
	return reported && !returned ? 0 : 4;
}

class LockChecks : public HostTableTest<misuse>
{
};

TEST_P(LockChecks, ReportInTheDebugKernelsWords)
{
	const misuse &m = GetParam();
	child_result r = run_in_child([&m] { return run_misuse(m); });
	ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.stderr_text;
	EXPECT_EQ(r.status, 0) << r.stderr_text;
	size_t split = r.stderr_text.rfind(log_marker);
	ASSERT_NE(split, std::string::npos) << r.stderr_text;
	const std::string console = r.stderr_text.substr(0, split);
	const std::string log = without_markers(
		r.stderr_text.substr(split + sizeof(log_marker) - 1));
	expect_in_order(console, m.report, "standard error");
	expect_in_order(log, m.report, "the log");
}

INSTANTIATE_TEST_SUITE_P(Misuses, LockChecks, ::testing::ValuesIn(misuses),
			 row_name<misuse>);

/* The warning's lines have the warning level in the log, the rest of the
 * report the default level, as the kernel writes them. */
TEST(LockChecksLog, TheWarningsOwnLinesAtTheWarningLevel)
{
	child_result r = run_in_child([]() MISUSE {
		host_reset();
		mutex_init(&lock_b);
		mutex_lock(&lock_b);
		std::thread(release_for_another).join();
		std::vector<log_entry> lines = log_lines();
		for (const log_entry &l : lines)
			fprintf(stderr, "%d %s\n", l.level, l.text.c_str());
		return 0;
	});
	ASSERT_TRUE(r.exited && r.status == 0) << r.stderr_text;
	EXPECT_NE(
		r.stderr_text.find(
			"\n4 ------------[ cut here ]------------\n4 WARNING: "
			"at platform/kernel/locks.cpp:"),
		std::string::npos)
		<< r.stderr_text;
	EXPECT_NE(r.stderr_text.find("\n-1 DEBUG_LOCKS_WARN_ON("),
		  std::string::npos)
		<< r.stderr_text;
	EXPECT_NE(r.stderr_text.find(
			  "\n4 ---[ end trace 0000000000000000 ]---\n"),
		  std::string::npos)
		<< r.stderr_text;
}

/* As in the kernel, the first report turns the checks' reports off: the
 * later view of the locks is suspect.  A reset, a fresh machine, turns
 * them on again. */
TEST(LockChecksLog, OnlyTheFirstReportUntilAReset)
{
	const std::string title = "[ BUG: bad unlock balance detected! ]";
	child_result r = run_in_child([] {
		host_reset();
		mutex_init(&lock_c);
		release_unheld();
		release_unheld();
		fprintf(stderr, "---- reset ----\n");
		host_reset();
		release_unheld();
		return 0;
	});
	ASSERT_TRUE(r.exited && r.status == 0) << r.stderr_text;
	size_t reset = r.stderr_text.find("---- reset ----");
	ASSERT_NE(reset, std::string::npos) << r.stderr_text;
	size_t first = r.stderr_text.find(title);
	EXPECT_LT(first, reset) << r.stderr_text;
	EXPECT_GT(r.stderr_text.find(title, first + 1), reset) << r.stderr_text;
	EXPECT_EQ(r.stderr_text.find(title,
				     r.stderr_text.find(title, first + 1) + 1),
		  std::string::npos)
		<< r.stderr_text;
}

/* A child forked while its thread holds a mutex holds it too, as its
 * own: it unlocks it without a report. */
TEST(LockChecksLog, AForkedChildOwnsWhatItsThreadHeld)
{
	host_reset();
	mutex_init(&lock_b);
	mutex_lock(&lock_b);
	/* The child's first unlock is of what the parent's thread took. */
	child_result r = run_in_child([]() NO_THREAD_SAFETY_ANALYSIS {
		mutex_unlock(&lock_b);
		mutex_lock(&lock_b);
		mutex_unlock(&lock_b);
		fprintf(stderr, "%s", host_log());
		return 0;
	});
	mutex_unlock(&lock_b);
	ASSERT_TRUE(r.exited && r.status == 0) << r.stderr_text;
	EXPECT_EQ(r.stderr_text, "");
	EXPECT_STREQ(host_log(), "");
}

/* Locks used as they should be report nothing, however they nest. */
TEST(LockChecksLog, RightUseIsSilent)
{
	child_result r = run_in_child([] {
		host_reset();
		if (host_module_load() != 0)
			return 2;
		mutex_init(&lock_a);
		mutex_init(&lock_b);
		for (int i = 0; i < 1000; i++) {
			mutex_lock(&lock_a);
			mutex_lock(&lock_b);
			(void)get_pts_soft64();
			mutex_unlock(&lock_a); /* out of order is allowed */
			mutex_unlock(&lock_b);
		}
		if (host_module_unload() != 0)
			return 3;
		fprintf(stderr, "%s", host_log());
		return 0;
	});
	ASSERT_TRUE(r.exited && r.status == 0) << r.stderr_text;
	EXPECT_FALSE(std::regex_search(
		r.stderr_text,
		std::regex(
			"=====|\\[ (BUG|INFO)|WARNING|DEBUG_LOCKS|Backtrace")))
		<< r.stderr_text;
}

} /* namespace */
