/* The machine's clock, jiffies and the kernel timers (see timers.h). */
#include "platform/kernel/timers.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "linux/jiffies.h"
#include "linux/printk.h"
#include "linux/sched.h"
#include "linux/timer.h"
#include "platform/kernel/device_memory.h"
#include "platform/kernel/interrupts.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

extern "C" {
unsigned long volatile jiffies = INITIAL_JIFFIES;
}

namespace kx
{

namespace
{

const uint64_t ns_per_jiffy = 1000000000u / HZ;
/* The whole count: the chip's 32-bit processor has no 64-bit atomic
 * store, so the count has a lock of its own, taken alone. */
std::mutex jiffies_64_lock;
u64 jiffies_64_now = INITIAL_JIFFIES;

uint64_t real_ns()
{
	using namespace std::chrono;
	return (uint64_t)duration_cast<nanoseconds>(
		       steady_clock::now().time_since_epoch())
		.count();
}

uint64_t now_locked(struct timer_state &ts) REQUIRES(ts.lock)
{
	return ts.virtual_time ? ts.virtual_ns : real_ns() - ts.real_base_ns;
}

/* jiffies is the whole ticks since the reset, from INITIAL_JIFFIES. */
void set_jiffies(uint64_t now)
{
	u64 j = (u64)INITIAL_JIFFIES + now / ns_per_jiffy;
	{
		std::lock_guard<std::mutex> hold(jiffies_64_lock);
		jiffies_64_now = j;
	}
	__atomic_store_n(const_cast<unsigned long *>(&jiffies),
			 (unsigned long)j, __ATOMIC_RELEASE);
}

/* When a timer of expiry expires runs: at the tick where jiffies reaches
 * it, and at the next tick for an expiry that is not ahead. */
uint64_t due_ns(uint64_t now, unsigned long expires)
{
	u64 j_now = (u64)INITIAL_JIFFIES + now / ns_per_jiffy;
	long ahead = (long)(expires - (unsigned long)j_now);
	u64 due_j = j_now + (u64)(ahead > 0 ? ahead : 1);
	return (due_j - (u64)INITIAL_JIFFIES) * ns_per_jiffy;
}

void arm_locked(struct timer_state &ts, struct timer_list *t, uint64_t due)
	REQUIRES(ts.lock)
{
	event_key key{ due, ts.next_order++ };
	ts.events[key] = clock_event{ t, -1 };
	ts.armed[t] = key;
	ts.event_count.store(ts.events.size());
	__atomic_store_n(&t->entry, (void *)&ts, __ATOMIC_RELEASE);
	ts.changed.notify_all();
}

/* Disarms t, from the clock or from the machine's thread's list. */
bool disarm_locked(struct timer_state &ts, struct timer_list *t)
	REQUIRES(ts.lock)
{
	auto it = ts.armed.find(t);
	if (it != ts.armed.end()) {
		ts.events.erase(it->second);
		ts.armed.erase(it);
		ts.event_count.store(ts.events.size());
		__atomic_store_n(&t->entry, (void *)nullptr, __ATOMIC_RELEASE);
		return true;
	}
	if (cpu_drop_timer_locked(t)) {
		__atomic_store_n(&t->entry, (void *)nullptr, __ATOMIC_RELEASE);
		return true;
	}
	return false;
}

/* Takes the events due by until off the clock, in order, and hands them
 * on; returns whether there was one. */
bool deliver_one_locked(struct timer_state &ts, uint64_t until, int *irq_out)
	REQUIRES(ts.lock)
{
	auto it = ts.events.begin();
	if (it == ts.events.end() || it->first.first > until)
		return false;
	struct clock_event e = it->second;
	ts.events.erase(it);
	ts.event_count.store(ts.events.size());
	*irq_out = -1;
	if (e.timer) {
		ts.armed.erase(e.timer);
		cpu_run_timer_locked(e.timer);
	} else {
		*irq_out = e.irq;
	}
	return true;
}

void clock_moved(uint64_t now)
{
	set_jiffies(now);
	counter_follow_clock();
}

/* Moves the virtual clock to the first event, if it is due by until, and
 * delivers it: whether there was one. */
bool step_virtual(struct timer_state &ts, uint64_t until)
{
	int irq = -1;
	uint64_t now;
	{
		host_lock hold(ts.lock);
		if (!ts.virtual_time)
			return false;
		auto it = ts.events.begin();
		if (it == ts.events.end() || it->first.first > until)
			return false;
		if (it->first.first > ts.virtual_ns)
			ts.virtual_ns = it->first.first;
		now = ts.virtual_ns;
		set_jiffies(now);
		deliver_one_locked(ts, now, &irq);
	}
	counter_follow_clock();
	if (irq >= 0)
		line_raise((unsigned)irq, false);
	wait_quiet();
	return true;
}

/* Real time: wakes at each tick and each event.  Virtual time: waits
 * until every task sleeps, a program's among them, and an event is
 * armed, then moves to it. */
void *clock_thread(void *)
{
	struct timer_state &ts = machine().timers;
	struct sched_state &ss = machine().sched;
	/* Its own name, not that of the thread that first armed a timer:
	 * the raises it makes are on its track of the trace. */
	pthread_setname_np(pthread_self(), "clock");
	for (;;) {
		if (ts.stop_flag.load())
			return nullptr;
		if (ts.virtual_flag.load()) {
			{
				host_lock hold(ss.lock);
				hold.wait(
					ss.all_asleep,
					[&]() NO_THREAD_SAFETY_ANALYSIS {
						return ts.stop_flag.load() ||
						       !ts.virtual_flag
								.load() ||
						       (ts.event_count.load() >
								0 &&
							all_asleep_locked(ss));
					});
			}
			std::lock_guard<std::mutex> one(ts.moving);
			bool idle;
			{
				host_lock hold(ss.lock);
				idle = all_asleep_locked(ss);
			}
			if (idle)
				step_virtual(ts, UINT64_MAX);
			continue;
		}
		std::vector<int> irqs;
		uint64_t now, wake;
		{
			host_lock hold(ts.lock);
			if (ts.virtual_time)
				continue;
			now = now_locked(ts);
			set_jiffies(now);
			int irq;
			while (deliver_one_locked(ts, now, &irq))
				if (irq >= 0)
					irqs.push_back(irq);
			wake = (now / ns_per_jiffy + 1) * ns_per_jiffy;
			if (!ts.events.empty() &&
			    ts.events.begin()->first.first < wake)
				wake = ts.events.begin()->first.first;
		}
		counter_follow_clock();
		for (int irq : irqs)
			line_raise((unsigned)irq, false);
		host_lock hold(ts.lock);
		uint64_t left = wake - std::min(wake, now_locked(ts));
		if (left && !ts.virtual_time && !ts.stopping)
			hold.wait_for(ts.changed,
				      std::chrono::nanoseconds(left));
	}
}

/* The clock's thread runs in this process, started at the first need. */
void ensure_clock_thread(struct timer_state &ts) REQUIRES(ts.lock)
{
	if (ts.thread_pid == getpid())
		return;
	if (pthread_create(&ts.thread, nullptr, clock_thread, nullptr) == 0)
		ts.thread_pid = getpid();
}

/* Tells the clock's thread, whichever lock it waits under. */
void tell_clock(struct timer_state &ts)
{
	ts.changed.notify_all();
	struct sched_state &ss = machine().sched;
	host_lock hold(ss.lock);
	ss.changed.notify_all();
	ss.all_asleep.notify_all();
}

} /* namespace */

timer_state::~timer_state() NO_THREAD_SAFETY_ANALYSIS
{
	if (thread_pid != getpid())
		return;
	stop_flag.store(true);
	stopping = true;
	tell_clock(*this);
	pthread_join(thread, nullptr);
}

uint64_t clock_ns()
{
	struct timer_state &ts = machine().timers;
	host_lock hold(ts.lock);
	return now_locked(ts);
}

bool clock_virtual()
{
	return machine().timers.virtual_flag.load();
}

void clock_set_virtual(bool on)
{
	struct timer_state &ts = machine().timers;
	{
		host_lock hold(ts.lock);
		if (ts.virtual_time == on)
			return;
		uint64_t now = now_locked(ts);
		ts.virtual_time = on;
		ts.virtual_flag.store(on);
		if (on)
			ts.virtual_ns = now;
		else
			ts.real_base_ns = real_ns() - now;
		ensure_clock_thread(ts);
	}
	tell_clock(ts);
	counter_clock_changed();
}

void clock_advance(uint64_t ns)
{
	struct timer_state &ts = machine().timers;
	std::lock_guard<std::mutex> one(ts.moving);
	uint64_t until;
	{
		host_lock hold(ts.lock);
		if (!ts.virtual_time)
			return;
	}
	/* What was made to run before the call (work queued, a task woken)
	 * runs at the time it was made to, before the clock moves on. */
	wait_quiet();
	{
		host_lock hold(ts.lock);
		until = ts.virtual_ns + ns < ts.virtual_ns ? UINT64_MAX
							   : ts.virtual_ns + ns;
	}
	while (step_virtual(ts, until))
		;
	uint64_t now;
	{
		host_lock hold(ts.lock);
		if (ts.virtual_time && ts.virtual_ns < until)
			ts.virtual_ns = until;
		now = now_locked(ts);
	}
	clock_moved(now);
	wait_quiet();
}

void clock_raise_after(unsigned irq, uint64_t delay_ns)
{
	struct timer_state &ts = machine().timers;
	{
		host_lock hold(ts.lock);
		uint64_t now = now_locked(ts);
		uint64_t due =
			now + delay_ns < now ? UINT64_MAX : now + delay_ns;
		ts.events[event_key{ due, ts.next_order++ }] =
			clock_event{ nullptr, (int)irq };
		ts.event_count.store(ts.events.size());
		ensure_clock_thread(ts);
	}
	tell_clock(ts);
}

void timer_started(struct timer_list *timer)
{
	__atomic_store_n(&timer->entry, (void *)nullptr, __ATOMIC_RELEASE);
}

unsigned disarm_timers_in(const void *from, size_t len,
			  void (*found)(struct timer_list *t))
{
	struct timer_state &ts = machine().timers;
	std::vector<struct timer_list *> hit;
	{
		host_lock hold(ts.lock);
		for (auto &[t, key] : ts.armed) {
			(void)key;
			const char *fn = (const char *)(uintptr_t)t->function;
			if (fn >= (const char *)from &&
			    fn < (const char *)from + len)
				hit.push_back(
					const_cast<struct timer_list *>(t));
		}
		for (struct timer_list *t : hit)
			disarm_locked(ts, t);
	}
	for (struct timer_list *t : hit)
		found(t);
	return (unsigned)hit.size();
}

void reset_timers()
{
	struct timer_state &ts = machine().timers;
	std::lock_guard<std::mutex> one(ts.moving);
	{
		host_lock hold(ts.lock);
		for (auto &[t, key] : ts.armed) {
			(void)key;
			__atomic_store_n(
				&const_cast<struct timer_list *>(t)->entry,
				(void *)nullptr, __ATOMIC_RELEASE);
		}
		ts.events.clear();
		ts.armed.clear();
		ts.event_count.store(0);
		ts.virtual_time = true;
		ts.virtual_flag.store(true);
		ts.virtual_ns = 0;
		ts.real_base_ns = real_ns();
		set_jiffies(0);
	}
	tell_clock(ts);
}

void forget_clock_thread() NO_THREAD_SAFETY_ANALYSIS
{
	machine().timers.thread_pid = 0;
}

} /* namespace kx */

/* ---- The services ------------------------------------------------------ */

extern "C" u64 get_jiffies_64(void)
{
	std::lock_guard<std::mutex> hold(kx::jiffies_64_lock);
	return kx::jiffies_64_now;
}

extern "C" unsigned long msecs_to_jiffies(const unsigned int m)
{
	return (m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

extern "C" unsigned long usecs_to_jiffies(const unsigned int u)
{
	return (unsigned long)(((u64)u + (USEC_PER_SEC / HZ) - 1) /
			       (USEC_PER_SEC / HZ));
}

extern "C" unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)(j * (MSEC_PER_SEC / HZ));
}

extern "C" unsigned int jiffies_to_usecs(const unsigned long j)
{
	return (unsigned int)(j * (USEC_PER_SEC / HZ));
}

extern "C" void init_timer_key(struct timer_list *timer, const char *name)
{
	timer->entry = nullptr;
	timer->name = name;
}

extern "C" int mod_timer(struct timer_list *timer, unsigned long expires)
{
	struct kx::timer_state &ts = kx::machine().timers;
	{
		kx::host_lock hold(ts.lock);
		bool was = kx::disarm_locked(ts, timer);
		timer->expires = expires;
		kx::arm_locked(ts, timer,
			       kx::due_ns(kx::now_locked(ts), expires));
		kx::ensure_clock_thread(ts);
		kx::trace_instant("timer", "armed",
				  { { { "expires", (long long)expires },
				      { "jiffies", (long long)jiffies },
				      { "rearmed", was } } });
		return was ? 1 : 0;
	}
}

extern "C" void add_timer(struct timer_list *timer)
{
	mod_timer(timer, timer->expires);
}

extern "C" int del_timer(struct timer_list *timer)
{
	struct kx::timer_state &ts = kx::machine().timers;
	kx::host_lock hold(ts.lock);
	if (!kx::disarm_locked(ts, timer))
		return 0;
	kx::trace_instant("timer", "deleted",
			  { { { "expires", (long long)timer->expires } } });
	return 1;
}

extern "C" int del_timer_sync(struct timer_list *timer)
{
	int was = del_timer(timer);
	kx::cpu_wait_timer(timer);
	return was;
}

/* ---- Timeouts ---------------------------------------------------------- */

static void process_timeout(unsigned long data)
{
	wake_up_process((struct task_struct *)data);
}

extern "C" long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n",
		       timeout);
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	unsigned long expire = jiffies + (unsigned long)timeout;
	struct timer_list timer;
	setup_timer(&timer, process_timeout, (unsigned long)get_current());
	mod_timer(&timer, expire);
	schedule();
	del_timer_sync(&timer);
	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

extern "C" long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

extern "C" long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}
