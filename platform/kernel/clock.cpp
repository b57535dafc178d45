/* Clocks: the machine has "pts_clk" at 90 kHz unless told otherwise. */
#include "linux/clk.h"
#include "linux/errno.h"
#include "media_host.h"
#include "platform/machine.h"

namespace kx
{

static const unsigned long default_pts_rate = 90000;

static void add_default_clocks(struct clock_state &cs)
{
	cs.clocks.push_back(std::make_unique<struct clk>(
		clk{ "pts_clk", default_pts_rate, 0 }));
}

clock_state::clock_state()
{
	add_default_clocks(*this);
}

/* Called with the clock lock held. */
static struct clk *find_clock(const char *name)
{
	for (auto &c : machine().clock.clocks)
		if (c->name == name)
			return c.get();
	return nullptr;
}

void reset_clocks()
{
	struct clock_state &cs = machine().clock;
	std::lock_guard<std::mutex> hold(cs.lock);
	cs.clocks.clear();
	add_default_clocks(cs);
}

} /* namespace kx */

struct clk *clk_get(struct device *, const char *id)
{
	long fault;
	if (kx::fault_injected("clk_get", &fault))
		return (struct clk *)ERR_PTR(fault);
	std::lock_guard<std::mutex> hold(kx::machine().clock.lock);
	struct clk *c = id ? kx::find_clock(id) : nullptr;
	return c ? c : (struct clk *)ERR_PTR(-ENOENT);
}

int clk_enable(struct clk *clk)
{
	long fault;
	if (kx::fault_injected("clk_enable", &fault))
		return (int)fault;
	if (!clk || IS_ERR(clk))
		return -EINVAL;
	std::lock_guard<std::mutex> hold(kx::machine().clock.lock);
	clk->enabled++;
	return 0;
}

void clk_disable(struct clk *clk)
{
	if (!clk || IS_ERR(clk))
		return;
	std::lock_guard<std::mutex> hold(kx::machine().clock.lock);
	if (clk->enabled > 0)
		clk->enabled--;
}

unsigned long clk_get_rate(struct clk *clk)
{
	if (!clk || IS_ERR(clk))
		return 0;
	std::lock_guard<std::mutex> hold(kx::machine().clock.lock);
	return clk->rate;
}

extern "C" void host_clock_set_rate(const char *name, unsigned long hz)
{
	if (!name)
		return;
	struct kx::clock_state &cs = kx::machine().clock;
	std::lock_guard<std::mutex> hold(cs.lock);
	if (struct clk *c = kx::find_clock(name)) {
		c->rate = hz;
		return;
	}
	cs.clocks.push_back(std::make_unique<struct clk>(clk{ name, hz, 0 }));
}

extern "C" int host_clock_enable_count(const char *name)
{
	if (!name)
		return -1;
	std::lock_guard<std::mutex> hold(kx::machine().clock.lock);
	struct clk *c = kx::find_clock(name);
	return c ? c->enabled : -1;
}
