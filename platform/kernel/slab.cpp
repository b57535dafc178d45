/* kmalloc and its kin: blocks of the kit's heap.  A GFP_KERNEL request may
 * sleep, so asking for one while holding a spinlock is reported as the
 * debug kernel reports it; "kmalloc" can be made to fail (host_fail). */
#include <cstdlib>
#include <cstring>

#include "linux/slab.h"
#include "platform/kernel/tasks.h"
#include "platform/machine.h"

extern "C" void *kmalloc(size_t size, gfp_t flags)
{
	long result;

	if (flags & __GFP_WAIT)
		KX_MIGHT_SLEEP();
	if (kx::fault_injected("kmalloc", &result))
		return nullptr;
	if (size == 0)
		return ZERO_SIZE_PTR;
	return (flags & __GFP_ZERO) ? calloc(1, size) : malloc(size);
}

extern "C" void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	long result;

	if (ZERO_OR_NULL_PTR(p))
		return kmalloc(new_size, flags);
	if (new_size == 0) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	if (flags & __GFP_WAIT)
		KX_MIGHT_SLEEP();
	if (kx::fault_injected("kmalloc", &result))
		return nullptr;
	return realloc(const_cast<void *>(p), new_size);
}

extern "C" void kfree(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	free(const_cast<void *>(p));
}
