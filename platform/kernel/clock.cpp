/* Clocks: the machine has "pts_clk" at 90 kHz unless told otherwise. */
#include "platform/kernel/clock.h"

#include "linux/clk.h"
#include "linux/errno.h"
#include "platform/kernel/faults.h"
#include "platform/machine.h"

namespace kx
{

// Keeps the machine's clocks in one list, which the host's controls and the clk_ calls share under
// the clock lock. clk_get finds a clock by name and hands out its address, which the other clk_
// calls then use without a lookup. Fault injection is asked before that lock is taken, so the two
// locks do not nest.
static const unsigned long default_pts_rate = 90000;

static void add_default_clocks_locked(struct clock_state &cs) REQUIRES(cs.lock)
{
	cs.clocks.push_back(std::make_unique<struct clk>(
		clk{ "pts_clk", default_pts_rate, 0 }));
}

/* Made before any thread can see it. */
clock_state::clock_state() NO_THREAD_SAFETY_ANALYSIS
{
	add_default_clocks_locked(*this);
}

static struct clk *find_clock_locked(struct clock_state &cs, const char *name)
	REQUIRES(cs.lock)
{
	for (auto &c : cs.clocks)
		if (c->name == name)
			return c.get();
	return nullptr;
}

void reset_clocks()
{
	struct clock_state &cs = machine().clock;
	host_lock hold(cs.lock);
	// Frees every clk, so a pointer from an earlier clk_get must not be used after a reset.
	cs.clocks.clear();
	add_default_clocks_locked(cs);
}

void clock_set_rate(const char *name, unsigned long hz)
{
	struct clock_state &cs = machine().clock;
	host_lock hold(cs.lock);
	if (struct clk *c = find_clock_locked(cs, name)) {
		// Changed in place: pointers from clk_get stay good and the enable count is kept.
		c->rate = hz;
		return;
	}
	// Each clk has its own heap block, so its address holds when the vector grows.
	cs.clocks.push_back(std::make_unique<struct clk>(clk{ name, hz, 0 }));
}

int clock_enable_count(const char *name)
{
	struct clock_state &cs = machine().clock;
	host_lock hold(cs.lock);
	struct clk *c = find_clock_locked(cs, name);
	return c ? c->enabled : -1;
}

unsigned long clock_rate(const char *name)
{
	struct clock_state &cs = machine().clock;
	host_lock hold(cs.lock);
	struct clk *c = find_clock_locked(cs, name);
	return c ? c->rate : 0;
}

} /* namespace kx */

struct clk *clk_get(struct device *dev, const char *id)
{
	(void)dev; /* clocks are the machine's, not a device's */
	long fault;
	if (kx::fault_injected("clk_get", &fault))
		return (struct clk *)ERR_PTR(fault);
	struct kx::clock_state &cs = kx::machine().clock;
	kx::host_lock hold(cs.lock);
	struct clk *c = id ? kx::find_clock_locked(cs, id) : nullptr;
	return c ? c : (struct clk *)ERR_PTR(-ENOENT);
}

int clk_enable(struct clk *clk)
{
	long fault;
	if (kx::fault_injected("clk_enable", &fault))
		return (int)fault;
	// A failed clk_get gives an error pointer, not null, so both are refused.
	if (!clk || IS_ERR(clk))
		return -EINVAL;
	kx::host_lock hold(kx::machine().clock.lock);
	clk->enabled++;
	return 0;
}

void clk_disable(struct clk *clk)
{
	if (!clk || IS_ERR(clk))
		return;
	kx::host_lock hold(kx::machine().clock.lock);
	// A disable without a matching enable leaves the count at 0.
	if (clk->enabled > 0)
		clk->enabled--;
}

unsigned long clk_get_rate(struct clk *clk)
{
	if (!clk || IS_ERR(clk))
		return 0;
	kx::host_lock hold(kx::machine().clock.lock);
	return clk->rate;
}
