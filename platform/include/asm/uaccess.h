/* Copies between the module and the calling process's memory.  Each
 * returns the number of bytes it could not copy, and the first page never
 * maps.  A copy in stops at the first byte that cannot be read.  A copy out
 * writes nothing unless the whole range can be written, so that a failed
 * copy out leaves the caller's memory unchanged. */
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

/* Whether every page of [to, to + n) takes a write. */
bool kx_user_writable(uintptr_t to, unsigned long n);

/* Set once the fault handler that ends faulting copies is installed;
 * kx_uaccess_arm installs it. */
extern bool kx_uaccess_armed;
void kx_uaccess_arm(void);

#if defined(__x86_64__)
/*
 * On x86-64 the copies are inline, as a kernel's are, and set up nothing
 * for a fault: each memory access of a copy is listed in the section
 * kx_uaccess_fixup with the place where a fault in it resumes, and the
 * fault handler (user_memory.cpp) looks the faulting address up there.
 * Long copies go by eight bytes, then by four (records are made of 32-bit
 * words, and a word read back soon after is then forwarded from the store
 * that wrote it), the tail by bytes.  A fault resumes at the next narrower
 * step at the same place, so the byte step finds the exact byte, and a
 * fault in a byte ends the copy.  A faulting access writes nothing.
 */
#define KX_UACCESS_INLINE 1

/* An entry of the section: each field the offset of an address from the
 * field itself, so that the table needs no relocation. */
struct kx_uaccess_fixup {
	int32_t insn;
	int32_t resume;
};

#define KX_UACCESS_FIXUP(insn, resume)            \
	"	.pushsection kx_uaccess_fixup, \"a\"\n" \
	"	.balign 4\n"                            \
	"	.long (" #insn ") - .\n"          \
	"	.long (" #resume ") - .\n"        \
	"	.popsection\n"

static inline unsigned long kx_copy_inline(void *to, const void *from,
					   unsigned long n)
{
	unsigned long t;

	if (!__atomic_load_n(&kx_uaccess_armed, __ATOMIC_ACQUIRE))
		kx_uaccess_arm();
	/* clang-format off */
	asm volatile("	cmp $16, %[n]\n"
		     "	jb 20f\n"
		     "10:	mov (%[from]), %[t]\n"
		     "11:	mov %[t], (%[to])\n"
		     "	add $8, %[from]\n"
		     "	add $8, %[to]\n"
		     "	sub $8, %[n]\n"
		     "	cmp $16, %[n]\n"
		     "	jae 10b\n"
		     "20:	cmp $4, %[n]\n"
		     "	jb 30f\n"
		     "21:	mov (%[from]), %k[t]\n"
		     "22:	mov %k[t], (%[to])\n"
		     "	add $4, %[from]\n"
		     "	add $4, %[to]\n"
		     "	sub $4, %[n]\n"
		     "	jmp 20b\n"
		     "30:	test %[n], %[n]\n"
		     "	jz 40f\n"
		     "31:	movzbl (%[from]), %k[t]\n"
		     "32:	movb %b[t], (%[to])\n"
		     "	inc %[from]\n"
		     "	inc %[to]\n"
		     "	dec %[n]\n"
		     "	jnz 31b\n"
		     "40:\n"
		     KX_UACCESS_FIXUP(10b, 20b)
		     KX_UACCESS_FIXUP(11b, 20b)
		     KX_UACCESS_FIXUP(21b, 30b)
		     KX_UACCESS_FIXUP(22b, 30b)
		     KX_UACCESS_FIXUP(31b, 40b)
		     KX_UACCESS_FIXUP(32b, 40b)
		     : [to] "+r"(to), [from] "+r"(from), [n] "+r"(n),
		       [t] "=&r"(t)
		     :
		     : "memory", "cc");
	/* clang-format on */
	return n;
}

static inline unsigned long kx_copy_user(void *to, const void *from,
					 unsigned long n, uintptr_t)
{
	return kx_copy_inline(to, from, n);
}

#else

/* Copies n bytes, stopping at the first that faults; the bytes left.  user
 * is the process's end of the copy. */
unsigned long kx_copy_guarded(void *to, const void *from, unsigned long n,
			      uintptr_t user);

static inline unsigned long kx_copy_user(void *to, const void *from,
					 unsigned long n, uintptr_t user)
{
	return kx_copy_guarded(to, from, n, user);
}

#endif

static inline unsigned long copy_from_user(void *to, const void __user *from,
					   unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx_outside_user_range((uintptr_t)from, n))
		return n;
	return kx_copy_user(to, from, n, (uintptr_t)from);
}

static inline unsigned long copy_to_user(void __user *to, const void *from,
					 unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx_outside_user_range((uintptr_t)to, n))
		return n;
	/* A record that cannot be written whole is not written at all, so
	 * that a failed copy out leaves the caller's memory as it was.  Inside
	 * one page the copy is whole or writes nothing by itself. */
	if (!kx_within_one_block((uintptr_t)to, n) &&
	    !kx_user_writable((uintptr_t)to, n))
		return n;
	return kx_copy_user(to, from, n, (uintptr_t)to);
}

#endif /* PLATFORM_ASM_UACCESS_H */
