/*
 * Interrupts and timers: an interrupt raised to its handler's return, and
 * a timer falling due to its function's return, each against the same
 * hand-off between two threads with a bare condition variable (the least
 * a wake-up of another thread and the wait for its answer cost here); and
 * 1,000 timer expiries on the virtual clock against the real time they
 * stand for.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "linux/interrupt.h"
#include "linux/jiffies.h"
#include "linux/timer.h"
#include "media_host.h"

namespace
{

const unsigned bench_irq = 17;
std::atomic<unsigned long> handled;

irqreturn_t count_it(int, void *)
{
	handled++;
	return IRQ_HANDLED;
}

void irq_raise_to_return(benchmark::State &state)
{
	static int dev;
	if (request_irq(bench_irq, count_it, 0, "bench", &dev) != 0) {
		state.SkipWithError("request_irq failed");
		return;
	}
	for (auto _ : state) {
		host_irq_raise(bench_irq);
		host_irq_lower(bench_irq);
	}
	free_irq(bench_irq, &dev);
}
BENCHMARK(irq_raise_to_return)->UseRealTime();

void tick(unsigned long)
{
	handled++;
}

void timer_due_to_return(benchmark::State &state)
{
	struct timer_list t;
	setup_timer(&t, tick, 0);
	for (auto _ : state) {
		mod_timer(&t, jiffies + 1);
		host_time_advance(10000000);
	}
	del_timer_sync(&t);
}
BENCHMARK(timer_due_to_return)->UseRealTime();

/* One thread asks, the other answers: a bare condition variable each
 * way. */
void floor_thread_hand_off(benchmark::State &state)
{
	std::mutex m;
	std::condition_variable asked, answered;
	unsigned long question = 0, answer = 0;
	bool stop = false;
	std::thread other([&] {
		std::unique_lock<std::mutex> u(m);
		for (;;) {
			asked.wait(u,
				   [&] { return stop || question != answer; });
			if (stop)
				return;
			answer = question;
			handled++;
			answered.notify_one();
		}
	});
	for (auto _ : state) {
		std::unique_lock<std::mutex> u(m);
		question++;
		asked.notify_one();
		answered.wait(u, [&] { return answer == question; });
	}
	{
		std::lock_guard<std::mutex> hold(m);
		stop = true;
	}
	asked.notify_one();
	other.join();
}
BENCHMARK(floor_thread_hand_off)->UseRealTime();

/* 1,000 timers a tick apart: ten seconds of the machine's clock. */
const unsigned expiries = 1000;

void virtual_timer_expiries(benchmark::State &state)
{
	static struct timer_list timers[expiries];
	for (auto _ : state) {
		for (unsigned i = 0; i < expiries; i++) {
			setup_timer(&timers[i], tick, 0);
			mod_timer(&timers[i], jiffies + 1 + i);
		}
		host_time_advance((uint64_t)expiries * 10000000u);
	}
}
BENCHMARK(virtual_timer_expiries)->UseRealTime();

void floor_time_stood_for(benchmark::State &state)
{
	for (auto _ : state)
		state.SetIterationTime(expiries * 0.01);
}
BENCHMARK(floor_time_stood_for)->UseManualTime();

} /* namespace */
