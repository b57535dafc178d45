/*
 * Device memory: the machine's one register, the PTS counter, and the
 * ticker that lets it run at the rate of "pts_clk" on the machine's clock
 * (a virtual clock moves it itself).
 */
#ifndef PLATFORM_KERNEL_DEVICE_MEMORY_H
#define PLATFORM_KERNEL_DEVICE_MEMORY_H

#include <condition_variable>
#include <cstdint>
#include <thread>

#include "platform/thread_safety.h"

namespace kx
{

struct counter_state {
	~counter_state();
	/* The PTS counter register, as loads from its mapping see it:
	 * written under the lock, read by anyone at any time. */
	alignas(64) uint32_t reg = 0;
	host_mutex lock;
	int mappings GUARDED_BY(lock) = 0;
	bool running GUARDED_BY(lock) = false;
	/* Which start the running ticker belongs to: a ticker whose start
	 * was followed by a stop ends, even when another start came before
	 * it woke. */
	uint64_t run_id GUARDED_BY(lock) = 0;
	/* A running counter reads run_base plus the ticks since
	 * run_start_ns. */
	uint32_t run_base GUARDED_BY(lock) = 0;
	uint64_t run_start_ns GUARDED_BY(lock) = 0;
	std::thread ticker GUARDED_BY(lock);
	std::condition_variable stop;
};

/* Stopped at 0, unmapped. */
void reset_counter();
/* The register reads value from now on, counting on from it if running. */
void counter_set(uint32_t value);
uint32_t counter_get();
/* Starts or stops the ticker. */
void counter_run(bool on);
/* A running counter's register brought up to the clock's time: called
 * when a virtual clock moved. */
void counter_follow_clock();
/* The clock went from virtual to real or back: a running counter goes on
 * from where it is, on the new clock. */
void counter_clock_changed();
/* Mappings of the register, and of devices' register blocks, made and
 * not unmapped. */
int counter_mappings();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_DEVICE_MEMORY_H */
