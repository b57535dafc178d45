/* Bit operations. */
#ifndef PLATFORM_LINUX_BITOPS_H
#define PLATFORM_LINUX_BITOPS_H

/* The index of the lowest set bit; undefined for 0. */
static inline unsigned long __ffs(unsigned long word)
{
	return (unsigned long)__builtin_ctzl(word);
}

#endif /* PLATFORM_LINUX_BITOPS_H */
