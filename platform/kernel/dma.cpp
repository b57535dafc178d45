/*
 * DMA memory: the bus addresses a driver hands its device.  Coherent
 * blocks are the platform's memory; a single mapping is the driver's own
 * buffer, reached by the device at its bus address until it is unmapped.
 * A coherent block is pages of the arena (arena.h), on the bus at its
 * physical address, so that a program can map it; single mappings are
 * given bus addresses first fit from the chip's memory above the arena,
 * where none of them is a register's.
 */
#include <cstdlib>
#include <cstring>

#include "linux/dma-mapping.h"
#include "linux/errno.h"
#include "linux/printk.h"
#include "platform/kernel/arena.h"
#include "platform/kernel/devices.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

/* The chip's memory ends where the registers begin. */
const uint64_t bus_end = 0xc0000000u;
const uint32_t dma_align = 4096;

uint32_t round_up(uint32_t n)
{
	return (n + dma_align - 1) & ~(dma_align - 1);
}

/* The single mappings' room on the bus: above the arena's. */
uint64_t singles_first()
{
	return (uint64_t)arena_phys + arena_size();
}

/* A free range of size bytes for a single mapping: its bus address, or 0
 * when there is none. */
uint32_t find_room_locked(dma_state &ds, uint32_t size) REQUIRES(ds.lock)
{
	uint64_t at = singles_first();
	uint64_t need = round_up(size);
	for (auto it = ds.regions.lower_bound((uint32_t)at);
	     it != ds.regions.end(); ++it) {
		if (it->first - at >= need)
			break;
		at = (uint64_t)it->first + round_up(it->second.size);
	}
	return at + need <= bus_end ? (uint32_t)at : 0;
}

/* A coherent block is on the bus at its pages' physical address. */
dma_addr_t add_region(struct device *dev, void *cpu, size_t size, bool coherent)
{
	if (size == 0 || size > bus_end - singles_first())
		return DMA_ERROR_CODE;
	dma_state &ds = machine().dma;
	host_lock hold(ds.lock);
	uint32_t bus = coherent ? arena_phys_of(cpu)
				: find_room_locked(ds, (uint32_t)size);
	if (!bus)
		return DMA_ERROR_CODE;
	ds.regions[bus] = { (uint32_t)size, (uint8_t *)cpu, coherent,
			    dev ? dev_name(dev) : "" };
	return bus;
}

/* The debug kernel's complaint about a release that matches nothing. */
void report_unknown(struct device *dev, const char *what, dma_addr_t handle,
		    size_t size, uintptr_t ret)
{
	report_line(KERN_WARNING,
		    "WARNING: %s %s: DMA-API: device driver tries to %s DMA "
		    "memory it has not allocated [device address=0x%08x] "
		    "[size=%zu bytes]",
		    dev ? dev_driver_string(dev) : "", dev ? dev_name(dev) : "",
		    what, (unsigned)handle, size);
	report_backtrace(KERN_WARNING, ret);
	report_end(KERN_WARNING);
}

/* Takes the region off the bus when it is the one given: what it held. */
bool take_region(dma_addr_t handle, size_t size, bool coherent, const void *cpu,
		 dma_region *out)
{
	dma_state &ds = machine().dma;
	host_lock hold(ds.lock);
	auto it = ds.regions.find(handle);
	if (it == ds.regions.end() || it->second.size != size ||
	    it->second.coherent != coherent || (cpu && it->second.cpu != cpu))
		return false;
	*out = it->second;
	ds.regions.erase(it);
	return true;
}

} /* namespace */

dma_state::~dma_state()
{
	for (auto &[bus, r] : regions)
		if (r.coherent)
			arena_free(r.cpu);
}

void reset_dma()
{
	dma_state &ds = machine().dma;
	host_lock hold(ds.lock);
	for (auto &[bus, r] : ds.regions)
		if (r.coherent)
			arena_free(r.cpu);
	ds.regions.clear();
}

int dma_copy(uint32_t bus, void *buf, size_t len, bool to_bus)
{
	dma_state &ds = machine().dma;
	host_lock hold(ds.lock);
	auto it = ds.regions.upper_bound(bus);
	if (it == ds.regions.begin())
		return -EFAULT;
	--it;
	const dma_region &r = it->second;
	uint64_t off = bus - it->first;
	if (off + len > r.size)
		return -EFAULT;
	if (to_bus)
		memcpy(r.cpu + off, buf, len);
	else
		memcpy(buf, r.cpu + off, len);
	return 0;
}

} /* namespace kx */

extern "C" {

void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle,
			 gfp_t gfp)
{
	long fault;
	*handle = DMA_ERROR_CODE;
	if (gfp & __GFP_WAIT)
		KX_MIGHT_SLEEP();
	if (kx::fault_injected("dma_alloc_coherent", &fault) || size == 0 ||
	    size > UINT32_MAX - kx::dma_align)
		return nullptr;
	void *cpu = kx::arena_alloc(size);
	if (!cpu)
		return nullptr;
	memset(cpu, 0, size);
	dma_addr_t bus = kx::add_region(dev, cpu, size, true);
	if (bus == DMA_ERROR_CODE) {
		kx::arena_free(cpu);
		return nullptr;
	}
	*handle = bus;
	return cpu;
}

void *dma_alloc_writecombine(struct device *dev, size_t size,
			     dma_addr_t *handle, gfp_t gfp)
{
	return dma_alloc_coherent(dev, size, handle, gfp);
}

void dma_free_coherent(struct device *dev, size_t size, void *cpu_addr,
		       dma_addr_t handle)
{
	kx::dma_region r;
	if (!kx::take_region(handle, size, true, cpu_addr, &r)) {
		kx::report_unknown(dev, "free", handle, size,
				   (uintptr_t)__builtin_return_address(0));
		return;
	}
	kx::arena_free(r.cpu);
}

dma_addr_t dma_map_single(struct device *dev, void *ptr, size_t size,
			  enum dma_data_direction dir)
{
	if (!ptr || dir == DMA_NONE)
		return DMA_ERROR_CODE;
	return kx::add_region(dev, ptr, size, false);
}

void dma_unmap_single(struct device *dev, dma_addr_t handle, size_t size,
		      enum dma_data_direction dir)
{
	(void)dir;
	kx::dma_region r;
	if (!kx::take_region(handle, size, false, nullptr, &r))
		kx::report_unknown(dev, "free", handle, size,
				   (uintptr_t)__builtin_return_address(0));
}

int dma_set_mask(struct device *dev, u64 mask)
{
	if (!dev || mask < kx::bus_end - 1)
		return -EIO;
	if (dev->dma_mask)
		*dev->dma_mask = mask;
	return 0;
}

} /* extern "C" */
