/*
 * The machine's one clock, and the timers on it.
 *
 * jiffies, timers, delayed work, timeouts, a running PTS counter and the
 * time of day all read this clock.  Virtual (the host kit's default), it
 * stands still until host_time_advance moves it, or until every task is
 * asleep and a program's task among them, when it moves to the next event
 * at once; real, it follows the workstation's monotonic clock from the
 * last reset.  Events are kernel timers and interrupt lines to raise;
 * those that fall due go to the machine's own thread in the order of
 * their times, and of their arming within one time.
 */
#ifndef PLATFORM_KERNEL_TIMERS_H
#define PLATFORM_KERNEL_TIMERS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <pthread.h>
#include <utility>

#include "linux/timer.h"
#include "platform/thread_safety.h"

namespace kx
{

struct clock_event {
	struct timer_list *timer; /* a timer, or */
	int irq;		  /* a line to raise, when timer is null */
};

using event_key = std::pair<uint64_t, uint64_t>; /* due ns, order armed */

struct timer_state {
	~timer_state();
	host_mutex lock;
	bool virtual_time GUARDED_BY(lock) = true;
	uint64_t virtual_ns GUARDED_BY(lock) = 0;
	/* The real clock's reading that stands for 0. */
	uint64_t real_base_ns GUARDED_BY(lock) = 0;
	uint64_t next_order GUARDED_BY(lock) = 0;
	std::map<event_key, struct clock_event> events GUARDED_BY(lock);
	std::map<const struct timer_list *, event_key> armed GUARDED_BY(lock);
	/* Copies that the clock's thread reads under the scheduler's
	 * lock. */
	std::atomic<size_t> event_count{ 0 };
	std::atomic<bool> virtual_flag{ true };
	std::atomic<bool> stop_flag{ false };
	/* The clock's thread: real time's ticks, virtual time's moves on
	 * its own. */
	std::condition_variable changed;
	bool stopping GUARDED_BY(lock) = false;
	pid_t thread_pid GUARDED_BY(lock) = 0;
	pthread_t thread GUARDED_BY(lock) = {};
	/* One move of the virtual clock at a time. */
	std::mutex moving;
};

/* Nanoseconds on the machine's clock since the last reset. */
uint64_t clock_ns();
bool clock_virtual();
/* Virtual or real from now on, going on from the time it reads. */
void clock_set_virtual(bool on);
/* Moves a virtual clock by ns, delivering what falls due on the way, and
 * waits until what they started is done or asleep. */
void clock_advance(uint64_t ns);
/* Raises the line after delay_ns on the clock. */
void clock_raise_after(unsigned irq, uint64_t delay_ns);
/* Takes a timer that the machine's thread is about to run off the
 * pending ones; timers lock not held. */
void timer_started(struct timer_list *timer);
/* Whether t's function lies in [from, from + len); for the checks at a
 * module's removal.  Disarms every such timer and returns how many, and
 * calls found for each. */
unsigned disarm_timers_in(const void *from, size_t len,
			  void (*found)(struct timer_list *t));

/* Virtual time at 0, no timer armed, time of day from the real clock. */
void reset_timers();
/* A forked child has no clock thread. */
void forget_clock_thread();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_TIMERS_H */
