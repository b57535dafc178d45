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

/* True when [addr, addr + n) cannot be a range of the process. */
static inline bool kx_outside_user_range(uintptr_t addr, unsigned long n)
{
	return addr < KX_FIRST_USER_ADDRESS || addr + n < addr;
}

/* Whether a range that does not wrap lies inside one protection block. */
static inline bool kx_within_one_block(uintptr_t addr, unsigned long n)
{
	return (addr & (KX_PROTECTION_BLOCK - 1)) + n <= KX_PROTECTION_BLOCK;
}

/* How the system copies: process_vm_readv and process_vm_writev on the
 * process itself where the system has them, else a pipe that the bytes
 * pass through, a block at a time.  Chosen at the first copy; a test can
 * choose (KX_COPY_FIRST_CHOICE chooses again).  0, or -38 when the system
 * lacks the path asked for. */
enum kx_copy_path {
	KX_COPY_FIRST_CHOICE,
	KX_COPY_PROCESS_VM,
	KX_COPY_PIPE,
};

#ifdef __cplusplus
extern "C" {
#endif

/* The copies: the bytes not copied. */
unsigned long __copy_from_user(void *to, const void __user *from,
			       unsigned long n);
unsigned long __copy_to_user(void __user *to, const void *from,
			     unsigned long n);

#ifdef __cplusplus
}

namespace kx
{
/* The path in use, and a test's choice of it. */
int copy_choose(enum kx_copy_path path);
enum kx_copy_path copy_chosen(void);
} /* namespace kx */
#endif

static inline unsigned long copy_from_user(void *to, const void __user *from,
					   unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx_outside_user_range((uintptr_t)from, n))
		return n;
	return __copy_from_user(to, from, n);
}

static inline unsigned long copy_to_user(void __user *to, const void *from,
					 unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx_outside_user_range((uintptr_t)to, n))
		return n;
	return __copy_to_user(to, from, n);
}

#endif /* PLATFORM_ASM_UACCESS_H */
