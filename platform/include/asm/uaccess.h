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

#include "linux/errno.h"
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
/* Zeros n bytes of the process's memory, up to the first page that
 * cannot be written: the bytes not cleared. */
unsigned long __clear_user(void __user *to, unsigned long n);
/* The string at src, up to count bytes, into dst: its length without the
 * NUL (which is copied too when it fits), count when there was no NUL in
 * the first count bytes (dst then has none), -EFAULT when the string ran
 * into memory that cannot be read. */
long strncpy_from_user(char *dst, const char __user *src, long count);
/* The size of the string at s with its NUL, n + 1 when it is longer than
 * n, 0 when it cannot be read. */
long strnlen_user(const char __user *s, long n);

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

static inline unsigned long clear_user(void __user *to, unsigned long n)
{
	if (n == 0)
		return 0;
	if (!access_ok(VERIFY_WRITE, to, n))
		return n;
	return __clear_user(to, n);
}

/* *ptr's type without its qualifiers, for a copy to fill in: C takes a
 * union with a const member as it is, C++ needs the type without. */
#ifdef __cplusplus
template <typename T> struct kx_unqualified {
	typedef T type;
};
template <typename T> struct kx_unqualified<const T> {
	typedef T type;
};
template <typename T> struct kx_unqualified<volatile T> {
	typedef T type;
};
template <typename T> struct kx_unqualified<const volatile T> {
	typedef T type;
};
#define kx_user_value_type(ptr) \
	typename kx_unqualified<__typeof__(*(ptr))>::type
#else
#define kx_user_value_type(ptr) __typeof__(*(ptr))
#endif

/* One value of *ptr's own type between the module and the process: 0, or
 * -EFAULT (get_user then sets x to 0).  The value crosses as the bytes of
 * that type, so that ptr may point to a constant. */
#define get_user(x, ptr)                                                  \
	__extension__({                                                   \
		union {                                                   \
			kx_user_value_type(ptr) value;                    \
			unsigned char bytes[sizeof(*(ptr))];              \
		} __gu;                                                   \
		int __gu_err =                                            \
			copy_from_user(__gu.bytes, (ptr), sizeof(*(ptr))) \
				? -EFAULT                                 \
				: 0;                                      \
		(x) = __gu_err ? 0 : __gu.value;                          \
		__gu_err;                                                 \
	})
#define put_user(x, ptr)                                                   \
	__extension__({                                                    \
		const __typeof__(*(ptr)) __pu_val = (x);                   \
		copy_to_user((ptr), &__pu_val, sizeof(__pu_val)) ? -EFAULT \
								 : 0;      \
	})
/* Without the range check, which the caller made with access_ok. */
#define __get_user(x, ptr) get_user(x, ptr)
#define __put_user(x, ptr) put_user(x, ptr)

#endif /* PLATFORM_ASM_UACCESS_H */
