/* Clocks of the machine, looked up by name. */
#ifndef PLATFORM_KERNEL_CLOCK_H
#define PLATFORM_KERNEL_CLOCK_H

#include <memory>
#include <string>
#include <vector>

#include "platform/thread_safety.h"

/* A clock of the machine; clk_get hands out its address.  Its fields are
 * the clock lock's. */
struct clk {
	std::string name;
	unsigned long rate;
	int enabled;
};

namespace kx
{

/* The machine has "pts_clk" at 90 kHz unless told otherwise. */
struct clock_state {
	clock_state();
	host_mutex lock;
	std::vector<std::unique_ptr<struct clk>> clocks GUARDED_BY(lock);
};

/* Only "pts_clk", at its first rate. */
void reset_clocks();
/* Sets a clock's rate, adding the clock if there is none of that name. */
void clock_set_rate(const char *name, unsigned long hz);
/* Enables not yet disabled; -1 when there is no clock of that name. */
int clock_enable_count(const char *name);
/* The clock's rate; 0 when there is no clock of that name. */
unsigned long clock_rate(const char *name);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_CLOCK_H */
