/* The blocks kmalloc gave out and those kfree took back, so that a block
 * freed twice (or a pointer kmalloc never gave) is reported as the debug
 * allocator reports it instead of corrupting the heap. */
#ifndef PLATFORM_KERNEL_SLAB_STATE_H
#define PLATFORM_KERNEL_SLAB_STATE_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/thread_safety.h"

namespace kx
{

struct slab_block {
	size_t size;
	uintptr_t allocated_by; /* return addresses into the callers */
	uintptr_t freed_by;
};

struct slab_state {
	host_mutex lock;
	std::unordered_map<uintptr_t, slab_block> live GUARDED_BY(lock);
	/* Until the heap gives the address out again. */
	std::unordered_map<uintptr_t, slab_block> freed GUARDED_BY(lock);
};

/* Forgets the freed blocks; the live ones stay the callers'. */
void reset_slab();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_SLAB_STATE_H */
