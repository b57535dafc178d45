/* Device memory: the machine's one register, the PTS counter at
 * 0xec100040, and the ticker that lets it run at the clock's rate. */
#include <chrono>

#include "asm/io.h"
#include "linux/clk.h"
#include "media_host.h"
#include "platform/machine.h"

namespace kx
{

static const unsigned long pts_counter_phys = 0xec100040ul;
/* How often a running counter's register is brought up to date. */
static const std::chrono::microseconds tick_period(20);

static uint64_t monotonic_ns()
{
	using namespace std::chrono;
	return (uint64_t)duration_cast<nanoseconds>(
		       steady_clock::now().time_since_epoch())
		.count();
}

static unsigned long pts_clock_rate()
{
	std::lock_guard<std::mutex> hold(machine().clock.lock);
	for (auto &c : machine().clock.clocks)
		if (c->name == "pts_clk")
			return c->rate;
	return 0;
}

static void store_counter(struct counter_state &cs, uint32_t v)
{
	__atomic_store_n(&cs.reg, v, __ATOMIC_RELAXED);
}

/* Value of a running counter at time now; counter lock held. */
static uint32_t running_value(const struct counter_state &cs, uint64_t now,
			      unsigned long rate)
{
	uint64_t ns = now - cs.run_start_ns;
	uint64_t ticks =
		ns / 1000000000u * rate + ns % 1000000000u * rate / 1000000000u;
	return cs.run_base + (uint32_t)ticks;
}

static void ticker(struct counter_state *cs, uint64_t id)
{
	std::unique_lock<std::mutex> hold(cs->lock);
	while (cs->running && cs->run_id == id) {
		unsigned long rate;
		hold.unlock();
		rate = pts_clock_rate();
		hold.lock();
		if (!cs->running || cs->run_id != id)
			break;
		store_counter(*cs, running_value(*cs, monotonic_ns(), rate));
		cs->stop.wait_for(hold, tick_period);
	}
}

static void stop_ticker(struct counter_state &cs)
{
	std::thread t;
	{
		std::lock_guard<std::mutex> hold(cs.lock);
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
	std::lock_guard<std::mutex> hold(cs.lock);
	store_counter(cs, 0);
	cs.mappings = 0;
}

} /* namespace kx */

void __iomem *__arm_ioremap(unsigned long phys_addr, size_t size, unsigned int)
{
	long fault;
	if (kx::fault_injected("__arm_ioremap", &fault))
		return nullptr;
	struct kx::counter_state &cs = kx::machine().counter;
	if (phys_addr < kx::pts_counter_phys ||
	    phys_addr + size > kx::pts_counter_phys + sizeof(cs.reg) ||
	    size == 0)
		return nullptr;
	std::lock_guard<std::mutex> hold(cs.lock);
	cs.mappings++;
	return &cs.reg;
}

void __iounmap(volatile void __iomem *addr)
{
	struct kx::counter_state &cs = kx::machine().counter;
	std::lock_guard<std::mutex> hold(cs.lock);
	if (addr == &cs.reg && cs.mappings > 0)
		cs.mappings--;
}

extern "C" void host_pts_counter_set(uint32_t value)
{
	struct kx::counter_state &cs = kx::machine().counter;
	std::lock_guard<std::mutex> hold(cs.lock);
	kx::store_counter(cs, value);
	cs.run_base = value;
	cs.run_start_ns = kx::monotonic_ns();
}

extern "C" uint32_t host_pts_counter_get(void)
{
	return readl(&kx::machine().counter.reg);
}

extern "C" void host_pts_counter_run(int on)
{
	struct kx::counter_state &cs = kx::machine().counter;
	if (!on) {
		kx::stop_ticker(cs);
		return;
	}
	std::lock_guard<std::mutex> hold(cs.lock);
	if (cs.running)
		return;
	cs.running = true;
	cs.run_base = readl(&cs.reg);
	cs.run_start_ns = kx::monotonic_ns();
	/* A stop may still be joining the last ticker, which it took out of
	 * cs.ticker: that one ends by its id. */
	cs.ticker = std::thread(kx::ticker, &cs, ++cs.run_id);
}

extern "C" int host_iomem_mapped(void)
{
	struct kx::counter_state &cs = kx::machine().counter;
	std::lock_guard<std::mutex> hold(cs.lock);
	return cs.mappings;
}
