/* Kernel addresses and the physical addresses behind them. */
#ifndef PLATFORM_ASM_MEMORY_H
#define PLATFORM_ASM_MEMORY_H

#include "asm/page.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The physical address of kernel memory: that of a coherent DMA block or
 * of a kmalloc block of a page or more (the pages a driver can map into
 * a program), 0 for other memory, which has none a program can map. */
unsigned long virt_to_phys(const volatile void *x);
/* The kernel address of a physical one given out so, or null. */
void *phys_to_virt(unsigned long x);

#ifdef __cplusplus
}
#endif

#define __pa(x) virt_to_phys((const volatile void *)(x))
#define __va(x) phys_to_virt((unsigned long)(x))
#define virt_to_pfn(kaddr) (__pa(kaddr) >> PAGE_SHIFT)

#endif /* PLATFORM_ASM_MEMORY_H */
