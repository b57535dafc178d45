/* Device memory: mapping registers, and the loads and stores that reach
 * them. */
#ifndef PLATFORM_ASM_IO_H
#define PLATFORM_ASM_IO_H

#include "asm/memory.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MT_DEVICE 0

void __iomem *__arm_ioremap(unsigned long phys_addr, size_t size,
			    unsigned int mtype);
void __iounmap(volatile void __iomem *addr);

/* Where the mappings of devices' register blocks lie: an access there is
 * the device's, and goes to the block's model (or its plain memory) by
 * __iomem_read and __iomem_write.  Fixed before any mapping is made. */
extern unsigned long __iomem_window_start;
extern unsigned long __iomem_window_end;
u32 __iomem_read(const volatile void __iomem *addr, unsigned int width);
void __iomem_write(volatile void __iomem *addr, u32 value, unsigned int width);

/* Copies between device memory and memory, one byte at a time. */
void _memcpy_fromio(void *to, const volatile void __iomem *from, size_t count);
void _memcpy_toio(volatile void __iomem *to, const void *from, size_t count);
void _memset_io(volatile void __iomem *dst, int c, size_t count);

#ifdef __cplusplus
}
#endif

#define ioremap(p, s) __arm_ioremap((p), (s), MT_DEVICE)
#define ioremap_nocache(p, s) __arm_ioremap((p), (s), MT_DEVICE)
#define iounmap(a) __iounmap(a)

#define memcpy_fromio(to, from, n) _memcpy_fromio((to), (from), (n))
#define memcpy_toio(to, from, n) _memcpy_toio((to), (from), (n))
#define memset_io(dst, c, n) _memset_io((dst), (c), (n))

static inline int __iomem_modelled(const volatile void __iomem *addr)
{
	unsigned long a = (unsigned long)addr;
	return a - __iomem_window_start <
	       __iomem_window_end - __iomem_window_start;
}

/* Loads and stores of one register.  Outside the window (the PTS counter)
 * they are single-copy atomic, as a bus access of the register is, so a
 * register that moves under a load is read whole. */
static inline u8 __raw_readb(const volatile void __iomem *addr)
{
	if (__iomem_modelled(addr))
		return (u8)__iomem_read(addr, 1);
	return __atomic_load_n((const volatile u8 *)addr, __ATOMIC_RELAXED);
}

static inline u16 __raw_readw(const volatile void __iomem *addr)
{
	if (__iomem_modelled(addr))
		return (u16)__iomem_read(addr, 2);
	return __atomic_load_n((const volatile u16 *)addr, __ATOMIC_RELAXED);
}

static inline u32 __raw_readl(const volatile void __iomem *addr)
{
	if (__iomem_modelled(addr))
		return __iomem_read(addr, 4);
	return __atomic_load_n((const volatile u32 *)addr, __ATOMIC_RELAXED);
}

static inline void __raw_writeb(u8 v, volatile void __iomem *addr)
{
	if (__iomem_modelled(addr))
		__iomem_write(addr, v, 1);
	else
		__atomic_store_n((volatile u8 *)addr, v, __ATOMIC_RELAXED);
}

static inline void __raw_writew(u16 v, volatile void __iomem *addr)
{
	if (__iomem_modelled(addr))
		__iomem_write(addr, v, 2);
	else
		__atomic_store_n((volatile u16 *)addr, v, __ATOMIC_RELAXED);
}

static inline void __raw_writel(u32 v, volatile void __iomem *addr)
{
	if (__iomem_modelled(addr))
		__iomem_write(addr, v, 4);
	else
		__atomic_store_n((volatile u32 *)addr, v, __ATOMIC_RELAXED);
}

/* The chip is little-endian, as the workstation: no swap.  The ordered
 * forms keep the compiler from moving memory accesses across them, as the
 * kernel's barriers do. */
#define __kx_iob() __atomic_signal_fence(__ATOMIC_SEQ_CST)

static inline u8 readb(const volatile void __iomem *addr)
{
	u8 v = __raw_readb(addr);
	__kx_iob();
	return v;
}

static inline u16 readw(const volatile void __iomem *addr)
{
	u16 v = __raw_readw(addr);
	__kx_iob();
	return v;
}

static inline u32 readl(const volatile void __iomem *addr)
{
	u32 v = __raw_readl(addr);
	__kx_iob();
	return v;
}

static inline void writeb(u8 v, volatile void __iomem *addr)
{
	__kx_iob();
	__raw_writeb(v, addr);
}

static inline void writew(u16 v, volatile void __iomem *addr)
{
	__kx_iob();
	__raw_writew(v, addr);
}

static inline void writel(u32 v, volatile void __iomem *addr)
{
	__kx_iob();
	__raw_writel(v, addr);
}

#define readb_relaxed(a) __raw_readb(a)
#define readw_relaxed(a) __raw_readw(a)
#define readl_relaxed(a) __raw_readl(a)
#define writeb_relaxed(v, a) __raw_writeb((v), (a))
#define writew_relaxed(v, a) __raw_writew((v), (a))
#define writel_relaxed(v, a) __raw_writel((v), (a))

#define ioread8(a) readb(a)
#define ioread16(a) readw(a)
#define ioread32(a) readl(a)
#define iowrite8(v, a) writeb((v), (a))
#define iowrite16(v, a) writew((v), (a))
#define iowrite32(v, a) writel((v), (a))

#endif /* PLATFORM_ASM_IO_H */
