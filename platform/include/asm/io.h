/* Device memory: mapping registers and loading from them. */
#ifndef PLATFORM_ASM_IO_H
#define PLATFORM_ASM_IO_H

#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MT_DEVICE 0

#ifdef __cplusplus
extern "C" {
#endif

void __iomem *__arm_ioremap(unsigned long phys_addr, size_t size,
			    unsigned int mtype);
void __iounmap(volatile void __iomem *addr);

#ifdef __cplusplus
}
#endif

#define ioremap(p, s) __arm_ioremap((p), (s), MT_DEVICE)
#define iounmap(a) __iounmap(a)

/* One 32-bit load from a register.  The load is single-copy atomic, as a
 * bus read of the register is, so a register that moves under it is read
 * whole. */
static inline u32 readl(const volatile void __iomem *addr)
{
	return __atomic_load_n((const volatile u32 *)addr, __ATOMIC_RELAXED);
}

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_ASM_IO_H */
