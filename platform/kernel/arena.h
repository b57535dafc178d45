/*
 * The memory a driver can map into programs: the pages of one
 * shared-memory file, mapped shared in the machine.  Coherent DMA blocks
 * and kmalloc blocks of a page or more come from it, so that a program
 * that maps such a block (remap_pfn_range) maps the same pages of the
 * same file: what the driver or its device writes, the program reads,
 * with no copy.
 *
 * Its pages have physical addresses from arena_phys on, in the chip's
 * memory, where the bus reaches them at the same address (a coherent
 * block's bus address is its physical address, as on the chip).  A
 * forked child keeps its own copy of the pages from the fork on, so that
 * a test's child that allocates writes nothing into its parent's.
 *
 * Internal to the platform layer: not installed.
 */
#ifndef PLATFORM_KERNEL_ARENA_H
#define PLATFORM_KERNEL_ARENA_H

#include <cstddef>
#include <cstdint>

namespace kx
{

/* Where the arena's first page is on the bus. */
inline constexpr uint32_t arena_phys = 0x80000000u;

/* Its size in bytes: the bus room above it is the single mappings'. */
size_t arena_size();

/* bytes (more than 0) rounded up to whole pages, page aligned, their
 * content left as it was: null when the arena has no room (or the system
 * gave it no memory). */
void *arena_alloc(size_t bytes);
/* Frees a block arena_alloc gave: false (and nothing done) for anything
 * else. */
bool arena_free(const void *p);
/* Whether p points into the arena's pages, given out or not. */
bool arena_holds(const void *p);
/* The physical address of p inside the arena, 0 for memory outside it. */
uint32_t arena_phys_of(const void *p);
/* The arena's memory at a physical address inside it, or null. */
void *arena_at(uint64_t phys);
/* The offset into the arena's file of [phys, phys + len) given out, or
 * -1 when the range is not all in blocks given out. */
long long arena_offset(uint64_t phys, uint64_t len);
/* The arena's file, open for reading and writing, or for reading only:
 * -1 when there is none.  The machine's own descriptors: not to close. */
int arena_fd(bool writable);
/* Pages given out now. */
size_t arena_pages_used();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_ARENA_H */
