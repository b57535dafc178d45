/* Whole pages: the page allocator's blocks, which a driver maps into a
 * process (remap_pfn_range of virt_to_phys's frame). */
#ifndef PLATFORM_LINUX_GFP_H
#define PLATFORM_LINUX_GFP_H

#include "asm/page.h"
#include "linux/slab.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 2^order pages, page aligned, zeroed with __GFP_ZERO: their kernel
 * address, or 0 when there is no memory (host_fail("kmalloc", ...) makes
 * it fail too). */
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
/* Frees what __get_free_pages gave; 0 does nothing, and anything else is
 * reported as the kernel's bad page and left alone. */
void free_pages(unsigned long addr, unsigned int order);

#ifdef __cplusplus
}
#endif

#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)
#define free_page(addr) free_pages((addr), 0)

#endif /* PLATFORM_LINUX_GFP_H */
