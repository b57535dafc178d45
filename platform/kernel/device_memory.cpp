/* Device memory: the machine's own register, the PTS counter at
 * 0xec100040, and the ticker that lets it run at the clock's rate;
 * mappings of devices' register blocks are iomem.cpp's. */
#include "platform/kernel/device_memory.h"

#include <chrono>

#include "asm/io.h"
#include "linux/printk.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/timers.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

static const unsigned long pts_counter_phys = 0xec100040ul;
/* How often a running counter's register is brought up to date. */
static const std::chrono::microseconds tick_period(20);

/* The machine's clock: read before the counter lock is taken, the two
 * locks never being held together. */
static uint64_t monotonic_ns()
{
	return clock_ns();
}

static void store_counter_locked(struct counter_state &cs, uint32_t v)
	REQUIRES(cs.lock)
{
	__atomic_store_n(&cs.reg, v, __ATOMIC_RELAXED);
}

/* Value of a running counter at time now.  Whole seconds and the rest
 * apart: ns * rate would pass 2^64 after 2^64 / rate ns, 11 minutes at
 * 27 MHz. */
static uint32_t running_value_locked(struct counter_state &cs, uint64_t now,
				     unsigned long rate) REQUIRES(cs.lock)
{
	uint64_t ns = now - cs.run_start_ns;
	uint64_t ticks =
		ns / 1000000000u * rate + ns % 1000000000u * rate / 1000000000u;
	return cs.run_base + (uint32_t)ticks;
}

static bool ticking_locked(struct counter_state &cs, uint64_t id)
	REQUIRES(cs.lock)
{
	return cs.running && cs.run_id == id;
}

/* The clock's rate is read without the counter lock held: the two locks
 * are never held together. */
static void ticker(struct counter_state *cs, uint64_t id)
{
	for (;;) {
		unsigned long rate = clock_rate("pts_clk");
		uint64_t now = monotonic_ns();
		host_lock hold(cs->lock);
		if (!ticking_locked(*cs, id))
			return;
		if (now >= cs->run_start_ns)
			store_counter_locked(
				*cs, running_value_locked(*cs, now, rate));
		hold.wait_for(cs->stop, tick_period);
		if (!ticking_locked(*cs, id))
			return;
	}
}

static void stop_ticker(struct counter_state &cs)
{
	std::thread t;
	{
		host_lock hold(cs.lock);
		cs.running = false;
		cs.stop.notify_all();
		t.swap(cs.ticker);
	}
	if (t.joinable())
		t.join();
}

/* A counter still running when the program ends stops with it. */
counter_state::~counter_state()
{
	stop_ticker(*this);
}

void reset_counter()
{
	struct counter_state &cs = machine().counter;
	stop_ticker(cs);
	{
		host_lock hold(cs.lock);
		store_counter_locked(cs, 0);
		cs.mappings = 0;
	}
	trace_pts_counter(0);
}

void counter_set(uint32_t value)
{
	struct counter_state &cs = machine().counter;
	uint64_t now = monotonic_ns();
	{
		host_lock hold(cs.lock);
		store_counter_locked(cs, value);
		cs.run_base = value;
		cs.run_start_ns = now;
	}
	trace_pts_counter(value);
}

void counter_follow_clock()
{
	struct counter_state &cs = machine().counter;
	unsigned long rate = clock_rate("pts_clk");
	uint64_t now = monotonic_ns();
	host_lock hold(cs.lock);
	if (cs.running && now >= cs.run_start_ns)
		store_counter_locked(cs, running_value_locked(cs, now, rate));
}

uint32_t counter_get()
{
	return readl(&machine().counter.reg);
}

void counter_run(bool on)
{
	struct counter_state &cs = machine().counter;
	if (!on) {
		stop_ticker(cs);
		return;
	}
	uint64_t now = monotonic_ns();
	bool virt = clock_virtual();
	host_lock hold(cs.lock);
	if (cs.running)
		return;
	cs.running = true;
	cs.run_base = readl(&cs.reg);
	cs.run_start_ns = now;
	++cs.run_id;
	/* A virtual clock brings the register up to date as it moves. */
	if (virt)
		return;
	/* A stop may still be joining the last ticker, which it took out of
	 * cs.ticker: that one ends by its id. */
	cs.ticker = std::thread(ticker, &cs, cs.run_id);
}

void counter_clock_changed()
{
	struct counter_state &cs = machine().counter;
	bool was;
	{
		host_lock hold(cs.lock);
		was = cs.running;
	}
	if (!was)
		return;
	counter_run(false);
	counter_run(true);
}

int counter_mappings()
{
	struct counter_state &cs = machine().counter;
	int n;
	{
		host_lock hold(cs.lock);
		n = cs.mappings;
	}
	return n + iomem_mappings();
}

} /* namespace kx */

void __iomem *__arm_ioremap(unsigned long phys_addr, size_t size,
			    unsigned int mtype)
{
	(void)mtype; /* the register is device memory whatever is asked */
	long fault;
	if (kx::fault_injected("__arm_ioremap", &fault))
		return nullptr;
	struct kx::counter_state &cs = kx::machine().counter;
	if (size == 0)
		return nullptr;
	if (phys_addr < kx::pts_counter_phys ||
	    phys_addr + size > kx::pts_counter_phys + sizeof(cs.reg))
		return phys_addr > UINT32_MAX
			       ? nullptr
			       : kx::iomem_map((uint32_t)phys_addr, size);
	kx::host_lock hold(cs.lock);
	cs.mappings++;
	return &cs.reg;
}

void __iounmap(volatile void __iomem *addr)
{
	if (kx::iomem_unmap(addr))
		return;
	if (__iomem_modelled(addr)) {
		/* A block's mapping unmapped twice, or never made. */
		kx::report_line(KERN_ERR,
				"Trying to vfree() nonexistent vm area (%p)",
				(void *)addr);
		kx::report_backtrace(KERN_ERR,
				     (uintptr_t)__builtin_return_address(0));
		kx::report_end(KERN_ERR);
		return;
	}
	struct kx::counter_state &cs = kx::machine().counter;
	kx::host_lock hold(cs.lock);
	if (addr == &cs.reg && cs.mappings > 0)
		cs.mappings--;
}
