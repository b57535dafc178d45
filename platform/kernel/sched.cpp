/*
 * Tasks, sleeping and waking, contexts, and the sleep checks of a debug
 * kernel (CONFIG_DEBUG_ATOMIC_SLEEP), reported in its words:
 *
 *   BUG: sleeping function called from invalid context at kernel/delay.cpp:40
 *   in_atomic(): 1, irqs_disabled(): 0, pid: 1234, name: prog
 *   Backtrace: ...
 *
 *   BUG: scheduling while atomic: prog/1234/0x00000101
 *
 * One scheduler lock guards every sleep and wake-up: the chip has one CPU,
 * and the counts the virtual clock reads must change at the moment a task
 * sleeps or is woken, not when its thread next gets a processor.
 */
#include "platform/kernel/tasks.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "linux/kthread.h"
#include "linux/printk.h"
#include "platform/errno_kept.h"
#include "platform/kernel/interrupts.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

thread_local struct task *self = nullptr;

/* Programs' tasks by thread id, for a signal to find.  Never destroyed:
 * a thread that ends while the process exits still takes its task out. */
struct program_tasks {
	std::mutex lock;
	std::map<pid_t, struct task *> by_tid;
};
program_tasks &programs()
{
	static program_tasks *p = new program_tasks();
	return *p;
}

/* A program's thread owns its task, which goes with the thread.  What
 * runs on the thread after its thread-local objects are gone (the
 * machine's destructors at the main thread's exit, closing files) gets
 * a task of its own that is never freed. */
thread_local bool program_task_gone = false;
struct program_task_holder {
	std::unique_ptr<struct task> t;
	~program_task_holder()
	{
		if (!t)
			return;
		if (self == t.get())
			self = nullptr;
		program_task_gone = true;
		program_tasks &p = programs();
		std::lock_guard<std::mutex> hold(p.lock);
		auto it = p.by_tid.find(t->ts.pid);
		if (it != p.by_tid.end() && it->second == t.get())
			p.by_tid.erase(it);
	}
};
thread_local program_task_holder program_task;

void futex_wake_all(uint32_t *word)
{
	errno_kept keep;
	syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
		0);
}

pid_t thread_id()
{
	return (pid_t)syscall(SYS_gettid);
}

void name_task(struct task &t, const char *name)
{
	snprintf(t.ts.comm, sizeof(t.ts.comm), "%s", name);
}

void init_task(struct task &t)
{
	t.ts.kx_task = &t;
	t.ts.state = TASK_RUNNING;
	init_waitqueue_head(&t.exit_wait);
}

/* Short paths for reports: the platform's own files from their folder,
 * as the kernel's are given from the top of its tree. */
const char *short_path(const char *file)
{
	const char *p = strstr(file, "/platform/");
	return p ? p + strlen("/platform/") : file;
}

/* Wakes t if it sleeps in one of the states of mode; lock held. */
bool wake_locked(struct sched_state &ss, struct task &t, long mode)
	REQUIRES(ss.lock)
{
	long state = __atomic_load_n(&t.ts.state, __ATOMIC_SEQ_CST);
	if (state == TASK_RUNNING || !(state & mode))
		return false;
	__atomic_store_n(&t.ts.state, (long)TASK_RUNNING, __ATOMIC_SEQ_CST);
	if (!t.asleep)
		return true; /* between its state and schedule(): it stays up */
	t.asleep = false;
	/* The arrow starts in a slice of the waker's and ends in the
	 * sleeper's. */
	const trace_slice slice(t.in_wait_queue);
	if (slice.on()) {
		t.wake_flow = trace_flow_id();
		trace_flow_start("wait", "wake", t.wake_flow);
		slice.end("wait", "wake-up", { { { "woken", t.ts.pid } } });
	}
	if (t.kernel) {
		ss.running_kernel++;
	} else {
		ss.program_sleepers--;
		ss.woken_programs++;
	}
	/* Nobody waits for a task to run: the counts only went up. */
	t.cv.notify_one();
	return true;
}

void scheduling_while_atomic(struct task &t, const void *ret)
{
	errno_kept keep;
	char modules[256];
	report_line(KERN_ERR, "BUG: scheduling while atomic: %s/%d/0x%08lx",
		    t.ts.comm, (int)t.ts.pid, preempt_count());
	modules_linked_in(modules, sizeof(modules));
	report_line("", "Modules linked in:%s", modules);
	report_backtrace("", (uintptr_t)ret);
}

} /* namespace */

struct task &current_task()
{
	if (__builtin_expect(self != nullptr, 1))
		return *self;
	struct task *made = new struct task();
	if (!program_task_gone)
		program_task.t.reset(made);
	struct task &t = *made;
	init_task(t);
	t.ts.pid = thread_id();
	char name[17] = "";
	if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0 || !name[0])
		strcpy(name, "?");
	name_task(t, name);
	{
		program_tasks &p = programs();
		std::lock_guard<std::mutex> hold(p.lock);
		p.by_tid[t.ts.pid] = &t;
	}
	self = &t;
	return t;
}

bool all_asleep_locked(struct sched_state &ss)
{
	return ss.running_kernel == 0 && ss.woken_programs == 0 &&
	       ss.program_sleepers > 0;
}

void wait_quiet()
{
	struct sched_state &ss = machine().sched;
	host_lock hold(ss.lock);
	hold.wait(ss.changed, [&]() NO_THREAD_SAFETY_ANALYSIS {
		return ss.running_kernel == 0 && ss.woken_programs == 0;
	});
}

bool irqs_allowed_locked(struct sched_state &ss)
{
	return ss.irqs_off_threads == 0;
}

bool softirqs_allowed_locked(struct sched_state &ss)
{
	return ss.irqs_off_threads == 0 && ss.bh_off_threads == 0;
}

void enter_irq_context(struct task &t, unsigned long offset)
{
	t.irq_bits += offset;
}

void leave_irq_context(struct task &t, unsigned long offset)
{
	t.irq_bits -= offset;
}

struct task *spawn_kernel_thread(const char *name,
				 std::function<void(struct task &)> body)
{
	struct task *t = new struct task;
	init_task(*t);
	t->kernel = true;
	t->made_in = getpid();
	name_task(*t, name);
	struct start {
		struct task *t;
		std::function<void(struct task &)> body;
	};
	struct start *s = new start{ t, std::move(body) };
	struct sched_state &ss = machine().sched;
	{
		host_lock hold(ss.lock);
		ss.running_kernel++; /* running until it first sleeps */
	}
	auto run = [](void *arg) -> void * {
		struct start *s = (struct start *)arg;
		struct task &t = *s->t;
		self = &t;
		t.ts.pid = thread_id();
		prctl(PR_SET_NAME, t.ts.comm, 0, 0, 0);
		s->body(t);
		delete s;
		struct sched_state &ss = machine().sched;
		host_lock hold(ss.lock);
		ss.running_kernel--;
		ss.changed.notify_all();
		if (all_asleep_locked(ss))
			ss.all_asleep.notify_all();
		return nullptr;
	};
	if (pthread_create(&t->thread, nullptr, run, s) != 0) {
		{
			host_lock hold(ss.lock);
			ss.running_kernel--;
			ss.changed.notify_all();
		}
		delete s;
		delete t;
		return nullptr;
	}
	return t;
}

bool kernel_thread_here(const struct task *t)
{
	return t->made_in == getpid();
}

void join_kernel_thread(struct task *t)
{
	if (kernel_thread_here(t))
		pthread_join(t->thread, nullptr);
	delete t;
}

void forget_kernel_threads() NO_THREAD_SAFETY_ANALYSIS
{
	struct sched_state &ss = machine().sched;
	ss.running_kernel = 0;
	ss.program_sleepers = 0;
	ss.woken_programs = 0;
	ss.irqs_off_threads = 0;
	ss.bh_off_threads = 0;
	if (self)
		self->ts.pid = thread_id();
}

/* A forked child's tasks: its one thread's, under its new id. */
static void forget_program_tasks_in_child()
{
	program_tasks &p = programs();
	new (&p.lock) std::mutex();
	p.by_tid.clear();
	if (program_task.t)
		p.by_tid[program_task.t->ts.pid] = program_task.t.get();
}

/* A forked child has the machine's state but none of its threads: it
 * makes its own at their first need.  The locks and condition variables
 * those threads waited on are made anew: a condition variable that
 * counts a waiter of the parent's would wait for it for ever.  The
 * forking thread holds none of them (it is a program's, outside the
 * kernel). */
static void forget_threads_in_child() NO_THREAD_SAFETY_ANALYSIS
{
	struct machine &m = machine();
	new (&m.sched.lock) host_mutex();
	new (&m.sched.changed) std::condition_variable();
	new (&m.sched.all_asleep) std::condition_variable();
	new (&m.timers.lock) host_mutex();
	new (&m.timers.changed) std::condition_variable();
	new (&m.timers.moving) std::mutex();
	new (&m.irq.lock) host_mutex();
	new (&m.irq.delivered) std::condition_variable();
	new (&m.workqueues.lock) host_mutex();
	if (self)
		new (&self->cv) std::condition_variable();
	forget_kernel_threads();
	forget_program_tasks_in_child();
	forget_clock_thread();
	forget_cpu_thread();
	forget_workers();
}

[[maybe_unused]] static const bool fork_watched =
	(pthread_atfork(nullptr, nullptr, forget_threads_in_child), true);

void reset_tasks()
{
	struct sched_state &ss = machine().sched;
	std::vector<struct task *> left;
	{
		host_lock hold(ss.lock);
		left.assign(ss.kthreads.begin(), ss.kthreads.end());
		ss.kthreads.clear();
	}
	for (struct task *t : left) {
		{
			host_lock hold(ss.lock);
			ss.kthreads.insert(t);
		}
		if (!stop_kthread_within(t, 1)) {
			host_lock hold(ss.lock);
			ss.kthreads.erase(t);
		}
	}
}

void might_sleep_at(const char *file, int line, const void *ret)
{
	if (preempt_count() == 0 && !arch_irqs_disabled())
		return;
	errno_kept keep;
	struct task &t = current_task();
	report_line(KERN_ERR,
		    "BUG: sleeping function called from invalid context at "
		    "%s:%d",
		    short_path(file), line);
	report_line(KERN_ERR,
		    "in_atomic(): %d, irqs_disabled(): %d, pid: %d, name: %s",
		    preempt_count() != 0, arch_irqs_disabled(), (int)t.ts.pid,
		    t.ts.comm);
	report_backtrace("", (uintptr_t)ret);
}

/* The scheduler's side of schedule(): sleeps until a wake-up made the
 * task runnable, unless one did already.  A task that sleeps with
 * interrupts or softirqs off (a bug the checks reported) holds them off
 * no longer: the CPU runs others, with theirs, until it is back. */
static void sleep_task(struct task &t) NO_THREAD_SAFETY_ANALYSIS
{
	struct sched_state &ss = machine().sched;
	std::unique_lock<std::mutex> u(ss.lock.native());
	if (__atomic_load_n(&t.ts.state, __ATOMIC_SEQ_CST) == TASK_RUNNING)
		return;
	t.asleep = true;
	if (t.kernel)
		ss.running_kernel--;
	else
		ss.program_sleepers++;
	bool held_irqs = t.irqs_off && !t.irq_bits;
	bool held_bh = t.bh_off && !t.irq_bits;
	if (held_irqs)
		ss.irqs_off_threads--;
	if (held_bh)
		ss.bh_off_threads--;
	ss.changed.notify_all();
	if (all_asleep_locked(ss))
		ss.all_asleep.notify_all();
	if (held_irqs || held_bh) {
		u.unlock();
		cpu_kick();
		u.lock();
	}
	const trace_slice slice(t.in_wait_queue);
	t.cv.wait(u, [&]() NO_THREAD_SAFETY_ANALYSIS { return !t.asleep; });
	if (t.wake_flow) {
		trace_flow_end("wait", "wake", t.wake_flow);
		t.wake_flow = 0;
	}
	slice.end("wait", "sleep");
	if (held_irqs)
		ss.irqs_off_threads++;
	if (held_bh)
		ss.bh_off_threads++;
	if (!t.kernel) {
		ss.woken_programs--;
		ss.changed.notify_all();
		if (all_asleep_locked(ss))
			ss.all_asleep.notify_all();
	}
}

void program_wait_begin()
{
	struct sched_state &ss = machine().sched;
	host_lock hold(ss.lock);
	ss.program_sleepers++;
	if (all_asleep_locked(ss))
		ss.all_asleep.notify_all();
}

void program_wait_woken()
{
	struct sched_state &ss = machine().sched;
	host_lock hold(ss.lock);
	/* A reset in between counted it out already. */
	if (ss.program_sleepers > 0) {
		ss.program_sleepers--;
		ss.woken_programs++;
	}
}

void program_wait_again()
{
	struct sched_state &ss = machine().sched;
	host_lock hold(ss.lock);
	if (ss.woken_programs > 0) {
		ss.woken_programs--;
		ss.program_sleepers++;
	}
	ss.changed.notify_all();
	if (all_asleep_locked(ss))
		ss.all_asleep.notify_all();
}

void program_wait_end(bool woken)
{
	struct sched_state &ss = machine().sched;
	host_lock hold(ss.lock);
	int &count = woken ? ss.woken_programs : ss.program_sleepers;
	if (count > 0)
		count--;
	ss.changed.notify_all();
	if (all_asleep_locked(ss))
		ss.all_asleep.notify_all();
}

bool wake_task(struct task &t, long mode)
{
	struct sched_state &ss = machine().sched;
	host_lock hold(ss.lock);
	return wake_locked(ss, t, mode);
}

int send_signal(pid_t tid, int sig)
{
	if (sig < 1 || sig > 64)
		return -EINVAL;
	program_tasks &p = programs();
	std::lock_guard<std::mutex> hold(p.lock);
	auto it = p.by_tid.find(tid);
	if (it == p.by_tid.end())
		return -ESRCH;
	struct task &t = *it->second;
	t.signals.fetch_or(signal_sent | (sig == SIGKILL ? kill_sent : 0));
	long mode = TASK_INTERRUPTIBLE | (sig == SIGKILL ? TASK_WAKEKILL : 0);
	{
		struct sched_state &ss = machine().sched;
		host_lock sched(ss.lock);
		wake_locked(ss, t, mode);
	}
	/* A mutex's interruptible wait sleeps on the lock's word: every
	 * sleeper there looks again, and this one finds the signal. */
	if (uint32_t *word = t.lock_word.load())
		futex_wake_all(word);
	return 0;
}

namespace
{
std::atomic<void (*)(int)> sleep_watch{ nullptr };
}

void set_sleep_watch(void (*fn)(int asleep))
{
	sleep_watch.store(fn);
}

sleep_noted::sleep_noted()
    : watch_(current_task().kernel ? nullptr : sleep_watch.load())
{
	if (watch_)
		watch_(1);
}

sleep_noted::~sleep_noted()
{
	if (watch_)
		watch_(0);
}

void deliver_signals()
{
	if (self)
		self->signals.store(0);
}

} /* namespace kx */

/* ---- The services ------------------------------------------------------ */

extern "C" struct task_struct *get_current(void)
{
	return &kx::current_task().ts;
}

extern "C" unsigned long preempt_count(void)
{
	struct kx::task &t = kx::current_task();
	return t.irq_bits + t.preempt_depth + kx::spinlocks_held();
}

extern "C" void preempt_disable(void)
{
	kx::current_task().preempt_depth++;
}

extern "C" void preempt_enable(void)
{
	struct kx::task &t = kx::current_task();
	if (t.preempt_depth > 0)
		t.preempt_depth--;
}

extern "C" void __might_sleep(const char *file, int line, int preempt_offset)
{
	(void)preempt_offset;
	kx::might_sleep_at(file, line, __builtin_return_address(0));
}

extern "C" void schedule(void)
{
	struct kx::task &t = kx::current_task();
	if (__builtin_expect(preempt_count() != 0, 0))
		kx::scheduling_while_atomic(t, __builtin_return_address(0));
	void (*watch)(int) = t.kernel ? nullptr : kx::sleep_watch.load();
	if (watch &&
	    __atomic_load_n(&t.ts.state, __ATOMIC_SEQ_CST) != TASK_RUNNING)
		watch(1);
	else
		watch = nullptr;
	kx::sleep_task(t);
	if (watch)
		watch(0);
	__atomic_store_n(&t.ts.state, (long)TASK_RUNNING, __ATOMIC_SEQ_CST);
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return p && kx::wake_task(kx::task_of(p), TASK_NORMAL) ? 1 : 0;
}

extern "C" int signal_pending(struct task_struct *p)
{
	return p && kx::task_of(p).signals.load() != 0 ? 1 : 0;
}

extern "C" int fatal_signal_pending(struct task_struct *p)
{
	return p && (kx::task_of(p).signals.load() & kx::kill_sent) ? 1 : 0;
}

/* ---- Interrupt flags ----------------------------------------------------
 * The machine's own thread keeps its flag to itself: it is the CPU that
 * the others' flags hold off. */

extern "C" void arch_local_irq_disable(void)
{
	struct kx::task &t = kx::current_task();
	if (t.irqs_off)
		return;
	t.irqs_off = true;
	if (t.irq_bits)
		return;
	struct kx::sched_state &ss = kx::machine().sched;
	kx::host_lock hold(ss.lock);
	ss.irqs_off_threads++;
}

extern "C" void arch_local_irq_enable(void)
{
	struct kx::task &t = kx::current_task();
	if (!t.irqs_off)
		return;
	t.irqs_off = false;
	if (t.irq_bits)
		return;
	struct kx::sched_state &ss = kx::machine().sched;
	{
		kx::host_lock hold(ss.lock);
		if (--ss.irqs_off_threads)
			return;
		ss.changed.notify_all();
	}
	kx::cpu_kick();
}

extern "C" unsigned long arch_local_irq_save(void)
{
	unsigned long was = kx::current_task().irqs_off ? 1 : 0;
	arch_local_irq_disable();
	return was;
}

extern "C" void arch_local_irq_restore(unsigned long flags)
{
	if (flags)
		arch_local_irq_disable();
	else
		arch_local_irq_enable();
}

extern "C" int arch_irqs_disabled(void)
{
	return kx::current_task().irqs_off ? 1 : 0;
}

extern "C" void local_bh_disable(void)
{
	struct kx::task &t = kx::current_task();
	if (t.bh_off++ || t.irq_bits)
		return;
	struct kx::sched_state &ss = kx::machine().sched;
	kx::host_lock hold(ss.lock);
	ss.bh_off_threads++;
}

extern "C" void local_bh_enable(void)
{
	struct kx::task &t = kx::current_task();
	if (t.bh_off == 0 || --t.bh_off || t.irq_bits)
		return;
	struct kx::sched_state &ss = kx::machine().sched;
	{
		kx::host_lock hold(ss.lock);
		if (--ss.bh_off_threads)
			return;
		ss.changed.notify_all();
	}
	kx::cpu_kick();
}
