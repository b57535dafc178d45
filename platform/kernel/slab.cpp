/* kmalloc and its kin: blocks of the kit's heap.  A GFP_KERNEL request may
 * sleep, so asking for one while holding a spinlock is reported as the
 * debug kernel reports it; "kmalloc" can be made to fail (host_fail).
 * Each block given out is recorded with its caller, so that kfree of a
 * block already freed, or of a pointer kmalloc never gave, is reported as
 * the debug allocator reports it and left alone: the heap stays sound.
 * Blocks of a page or more are pages of the arena (arena.h), which a
 * driver can map into a program; the heap's when the arena is full. */
#include <cstdlib>
#include <cstring>

#include "asm/page.h"
#include "linux/gfp.h"
#include "linux/printk.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "platform/errno_kept.h"
#include "platform/kernel/arena.h"
#include "platform/kernel/oops.h"
#include "platform/kernel/spinlock_debug.h"
#include "platform/kernel/tasks.h"
#include "platform/machine.h"

namespace
{

/* The kmalloc cache a block of size bytes comes from, by its size. */
size_t cache_size(size_t size)
{
	static const size_t odd[] = { 96, 192 };
	size_t c = 8;
	while (c < size) {
		if (c == 64 && size <= odd[0])
			return odd[0];
		if (c == 128 && size <= odd[1])
			return odd[1];
		c *= 2;
	}
	return c;
}

/* How many freed blocks are remembered at most. */
const size_t freed_records_kept = 1u << 16;

/* An allocation's freed records at its address are stale now: the heap
 * gave the address out again. */
void record_block(void *p, size_t size, uintptr_t caller)
{
	if (!p)
		return;
	kx::slab_state &s = kx::machine().slab;
	kx::host_lock hold(s.lock);
	s.freed.erase((uintptr_t)p);
	s.live[(uintptr_t)p] = { size, caller, 0 };
}

enum class take { live, already_free, invalid };

/* Takes p out of the live blocks, into the freed ones. */
take take_block(const void *p, uintptr_t caller, kx::slab_block *block)
{
	kx::slab_state &s = kx::machine().slab;
	kx::host_lock hold(s.lock);
	auto live = s.live.find((uintptr_t)p);
	if (live != s.live.end()) {
		*block = live->second;
		block->freed_by = caller;
		s.live.erase(live);
		/* Addresses the heap gives to others than kmalloc stay here;
		 * the records are forgotten all at once when they pile up,
		 * which costs only the reports of frees that old. */
		if (s.freed.size() >= freed_records_kept)
			s.freed.clear();
		s.freed[(uintptr_t)p] = *block;
		return take::live;
	}
	auto freed = s.freed.find((uintptr_t)p);
	if (freed != s.freed.end()) {
		*block = freed->second;
		return take::already_free;
	}
	return take::invalid;
}

void report_bad_free(const void *p, take what, const kx::slab_block &b,
		     uintptr_t caller)
{
	kx::errno_kept keep;
	const char *err = KERN_ERR;
	kx::report_line(err, "============================================="
			     "================================");
	if (what == take::already_free)
		kx::report_line(err, "BUG kmalloc-%zu: Object already free",
				cache_size(b.size));
	else
		kx::report_line(
			err, "BUG kmalloc: Invalid object pointer 0x%0*lx",
			(int)(2 * sizeof(void *)), (unsigned long)(uintptr_t)p);
	kx::report_line(err, "---------------------------------------------"
			     "--------------------------------");
	kx::report_line(err, "%s", "");
	if (what == take::already_free) {
		char where[256];
		kx::describe_address(b.allocated_by, where, sizeof(where),
				     true);
		kx::report_line(err, "INFO: Allocated in %s", where);
		kx::describe_address(b.freed_by, where, sizeof(where), true);
		kx::report_line(err, "INFO: Freed in %s", where);
		kx::report_line(err, "INFO: Object 0x%0*lx @offset=0",
				(int)(2 * sizeof(void *)),
				(unsigned long)(uintptr_t)p);
	}
	kx::report_backtrace(err, caller);
	kx::report_end(err);
}

/* A block of size bytes, zeroed when asked. */
void *new_block(size_t size, bool zero)
{
	if (size >= PAGE_SIZE) {
		if (void *p = kx::arena_alloc(size)) {
			if (zero)
				memset(p, 0, size);
			return p;
		}
	}
	return zero ? calloc(1, size) : malloc(size);
}

void free_block(void *p)
{
	if (!kx::arena_free(p))
		free(p);
}

} /* namespace */

namespace kx
{

void reset_slab()
{
	slab_state &s = machine().slab;
	kx::host_lock hold(s.lock);
	s.freed.clear();
}

} /* namespace kx */

extern "C" void *kmalloc(size_t size, gfp_t flags)
{
	long result;

	if (flags & __GFP_WAIT)
		KX_MIGHT_SLEEP();
	if (kx::fault_injected("kmalloc", &result))
		return nullptr;
	if (size == 0)
		return ZERO_SIZE_PTR;
	void *p = new_block(size, (flags & __GFP_ZERO) != 0);
	record_block(p, size, (uintptr_t)__builtin_return_address(0));
	return p;
}

extern "C" void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	long result;
	uintptr_t caller = (uintptr_t)__builtin_return_address(0);

	if (ZERO_OR_NULL_PTR(p)) {
		void *fresh = kmalloc(new_size, flags);
		if (fresh) {
			kx::slab_state &s = kx::machine().slab;
			kx::host_lock hold(s.lock);
			s.live[(uintptr_t)fresh].allocated_by = caller;
		}
		return fresh;
	}
	if (new_size == 0) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	if (flags & __GFP_WAIT)
		KX_MIGHT_SLEEP();
	if (kx::fault_injected("kmalloc", &result))
		return nullptr;
	kx::slab_block block = {};
	take what = take_block(p, caller, &block);
	if (what != take::live) {
		report_bad_free(p, what, block, caller);
		return nullptr;
	}
	void *moved;
	if (kx::arena_holds(p) || new_size >= PAGE_SIZE) {
		/* Arena pages are moved by hand, as the heap cannot. */
		moved = new_block(new_size, false);
		if (moved) {
			memcpy(moved, p,
			       block.size < new_size ? block.size : new_size);
			free_block(const_cast<void *>(p));
		}
	} else {
		moved = realloc(const_cast<void *>(p), new_size);
	}
	if (!moved) {
		/* The old block stays the caller's. */
		record_block(const_cast<void *>(p), block.size,
			     block.allocated_by);
		return nullptr;
	}
	record_block(moved, new_size, caller);
	return moved;
}

extern "C" void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	uintptr_t caller = (uintptr_t)__builtin_return_address(0);
	kx::slab_block block = {};
	take what = take_block(p, caller, &block);
	if (what != take::live) {
		report_bad_free(p, what, block, caller);
		return;
	}
	free_block(const_cast<void *>(p));
}

extern "C" unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	long result;

	if (gfp_mask & __GFP_WAIT)
		KX_MIGHT_SLEEP();
	if (order >= 8 * sizeof(size_t) - PAGE_SHIFT ||
	    kx::fault_injected("kmalloc", &result))
		return 0;
	size_t size = (size_t)PAGE_SIZE << order;
	void *p = kx::arena_alloc(size);
	if (p && (gfp_mask & __GFP_ZERO))
		memset(p, 0, size);
	return (unsigned long)p;
}

extern "C" unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	if (addr == 0 || kx::arena_free((const void *)addr))
		return;
	kx::errno_kept keep;
	kx::report_line(KERN_ALERT,
			"BUG: Bad page state in process %s  pfn:%05lx order:%u",
			get_current()->comm,
			(unsigned long)(kx::arena_phys_of((const void *)addr) >>
					PAGE_SHIFT),
			order);
	kx::report_backtrace(KERN_ALERT,
			     (uintptr_t)__builtin_return_address(0));
	kx::report_end(KERN_ALERT);
}
