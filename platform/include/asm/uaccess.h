/* Copies between the module and the calling process's memory.  Each
 * returns the number of bytes it could not copy, and the first page never
 * maps.  A copy in stops at the first page that cannot be read.  A copy out
 * writes nothing unless every page of the range can be written, so that a
 * failed copy out leaves the caller's memory as it was; but, as in a
 * kernel, the pages are checked before the copy, so a thread that changes
 * their protection in between can still see part of the record written.
 * The copies find a bad address without a fault: the system copies for
 * them and reports it (user_memory.cpp), so the program's own signal
 * handling is never touched. */
#ifndef PLATFORM_ASM_UACCESS_H
#define PLATFORM_ASM_UACCESS_H

#include "linux/types.h"

/* The first page never maps, as on the target. */
#define KX_FIRST_USER_ADDRESS 4096ul
/* Pages are whole multiples of this, so a range inside one such block lies
 * in one page: either all of it can be read (written) or none of it. */
#define KX_PROTECTION_BLOCK 4096ul

#define VERIFY_READ 0
#define VERIFY_WRITE 1

/* Whether [addr, addr + n) can be a range of the process: above the first
 * page, and not wrapping.  Whether it is mapped the copy finds out. */
static inline bool kx_user_range_ok(uintptr_t addr, unsigned long n)
{
	return addr >= KX_FIRST_USER_ADDRESS && addr + n >= addr;
}

#define access_ok(type, addr, size) \
	((void)(type), kx_user_range_ok((uintptr_t)(addr), (size)))

#ifdef __cplusplus
extern "C" {
#endif

/* The copies without the range check: the bytes not copied. */
unsigned long __copy_from_user(void *to, const void __user *from,
			       unsigned long n);
unsigned long __copy_to_user(void __user *to, const void *from,
			     unsigned long n);

#ifdef __cplusplus
}
#endif

static inline unsigned long copy_from_user(void *to, const void __user *from,
					   unsigned long n)
{
	if (n == 0)
		return 0;
	if (!access_ok(VERIFY_READ, from, n))
		return n;
	return __copy_from_user(to, from, n);
}

static inline unsigned long copy_to_user(void __user *to, const void *from,
					 unsigned long n)
{
	if (n == 0)
		return 0;
	if (!access_ok(VERIFY_WRITE, to, n))
		return n;
	return __copy_to_user(to, from, n);
}

#endif /* PLATFORM_ASM_UACCESS_H */
