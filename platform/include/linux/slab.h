/* Memory allocation: kmalloc and its kin, from the kit's heap. */
#ifndef PLATFORM_LINUX_SLAB_H
#define PLATFORM_LINUX_SLAB_H

#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int gfp_t;

/* How an allocation may wait.  GFP_KERNEL may sleep, and so must not be
 * asked for while a spinlock is held (the kit reports it as the debug
 * kernel does); GFP_ATOMIC never sleeps. */
#define __GFP_WAIT 0x10u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_HIGH 0x20u
#define __GFP_ZERO 0x8000u
#define GFP_ATOMIC (__GFP_HIGH)
#define GFP_NOIO (__GFP_WAIT)
#define GFP_NOFS (__GFP_WAIT | __GFP_IO)
#define GFP_KERNEL (__GFP_WAIT | __GFP_IO | __GFP_FS)

/* What kmalloc(0) returns: not null, and not to be dereferenced; kfree
 * takes it. */
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

/* size bytes aligned for any type, or null when there is no memory (or
 * host_fail("kmalloc", ...) says so).  With __GFP_ZERO the bytes are 0. */
void *kmalloc(size_t size, gfp_t flags);
/* The block resized, its contents kept up to the smaller size; null (the
 * old block untouched) when there is no memory. */
void *krealloc(const void *p, size_t new_size, gfp_t flags);
/* Frees a block of kmalloc; null and ZERO_SIZE_PTR do nothing. */
void kfree(const void *p);

static inline void *kzalloc(size_t size, gfp_t flags)
{
	return kmalloc(size, flags | __GFP_ZERO);
}

/* n blocks of size bytes, zeroed; null when n * size overflows. */
static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	if (size != 0 && n > (size_t)-1 / size)
		return NULL;
	return kmalloc(n * size, flags | __GFP_ZERO);
}

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_SLAB_H */
