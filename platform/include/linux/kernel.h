/* The kernel's general helpers: sizes and limits, min and max, the record
 * around a member, formatted printing and the assertions. */
#ifndef PLATFORM_LINUX_KERNEL_H
#define PLATFORM_LINUX_KERNEL_H

#include <stdarg.h>
#include <stddef.h>

#include "linux/bug.h"
#include "linux/compiler.h"
#include "linux/printk.h"
#include "linux/types.h"

/* A host program takes the C library's <limits.h>, which its other
 * headers test in #if lines where these casts cannot stand; a module's
 * build has no C library and these only. */
#ifndef __KERNEL__
#include <limits.h>
#endif
#ifndef INT_MAX
#define SHRT_MAX ((short)(~0U >> 1))
#define SHRT_MIN ((short)(-SHRT_MAX - 1))
#define INT_MAX ((int)(~0U >> 1))
#define INT_MIN (-INT_MAX - 1)
#define UINT_MAX (~0U)
#define LONG_MAX ((long)(~0UL >> 1))
#define LONG_MIN (-LONG_MAX - 1)
#define ULONG_MAX (~0UL)
#define LLONG_MAX ((long long)(~0ULL >> 1))
#define LLONG_MIN (-LLONG_MAX - 1)
#define ULLONG_MAX (~0ULL)
#endif

/* The number of elements of an array.  In C a pointer is refused (its
 * type is that of its first element's address); in C++ only an array
 * matches the template. */
#ifdef __cplusplus
template <typename T, size_t N> char (&kx_array_size_of(T (&)[N]))[N];
#define ARRAY_SIZE(a) (sizeof(kx_array_size_of(a)))
#else
#define __must_be_array(a)                                            \
	BUILD_BUG_ON_ZERO(__builtin_types_compatible_p(__typeof__(a), \
						       __typeof__(&(a)[0])))
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]) + __must_be_array(a))
#endif

/* The record that holds member at ptr: for a table or record embedded in
 * a larger one, as a driver embeds its operation table in its channel.
 * ptr must point to the member's type. */
#define container_of(ptr, type, member)                                    \
	__extension__({                                                    \
		const __typeof__(((type *)0)->member) *__mptr = (ptr);     \
		(type *)(void *)((char *)__mptr - offsetof(type, member)); \
	})

/* A C++ host program that includes the module's headers keeps the
 * standard library's min, max, clamp and swap: the macros would take them
 * over. */
#if defined(__KERNEL__) || !defined(__cplusplus)
/* min and max of two values of one type: comparing the addresses of the
 * two copies makes the compiler refuse (C: warn of) two types, as a
 * signed and an unsigned compared would give the wrong answer. */
#define min(x, y)                              \
	__extension__({                        \
		__typeof__(x) _min1 = (x);     \
		__typeof__(y) _min2 = (y);     \
		(void)(&_min1 == &_min2);      \
		_min1 < _min2 ? _min1 : _min2; \
	})
#define max(x, y)                              \
	__extension__({                        \
		__typeof__(x) _max1 = (x);     \
		__typeof__(y) _max2 = (y);     \
		(void)(&_max1 == &_max2);      \
		_max1 > _max2 ? _max1 : _max2; \
	})
/* val within [lo, hi], the three of one type. */
#define clamp(val, lo, hi)                             \
	__extension__({                                \
		__typeof__(val) __val = (val);         \
		__typeof__(lo) __min = (lo);           \
		__typeof__(hi) __max = (hi);           \
		(void)(&__val == &__min);              \
		(void)(&__val == &__max);              \
		__val = __val < __min ? __min : __val; \
		__val > __max ? __max : __val;         \
	})
#endif

/* min and max with each value converted to type first. */
#define min_t(type, x, y)                          \
	__extension__({                            \
		type __min1 = (x);                 \
		type __min2 = (y);                 \
		__min1 < __min2 ? __min1 : __min2; \
	})
#define max_t(type, x, y)                          \
	__extension__({                            \
		type __max1 = (x);                 \
		type __max2 = (y);                 \
		__max1 > __max2 ? __max1 : __max2; \
	})
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)
/* Bounds of val's own type. */
#define clamp_val(val, lo, hi) clamp_t(__typeof__(val), val, lo, hi)

#if defined(__KERNEL__) || !defined(__cplusplus)
#define swap(a, b)                         \
	do {                               \
		__typeof__(a) __tmp = (a); \
		(a) = (b);                 \
		(b) = __tmp;               \
	} while (0)
#endif

#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
#define roundup(x, y) ((((x) + ((y)-1)) / (y)) * (y))
#define rounddown(x, y) ((x) - ((x) % (y)))
#define ALIGN(x, a) (((x) + ((__typeof__(x))(a)-1)) & ~((__typeof__(x))(a)-1))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__(x))(a)-1)) == 0)

#ifdef __KERNEL__
#ifdef __cplusplus
extern "C" {
#endif

/* Formatted printing: the kernel's lib/ (the C library's functions of the
 * same names serve them). */
int snprintf(char *buf, size_t size, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
	__attribute__((format(printf, 3, 0)));
int sprintf(char *buf, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
int vsprintf(char *buf, const char *fmt, va_list args)
	__attribute__((format(printf, 2, 0)));
int sscanf(const char *buf, const char *fmt, ...)
	__attribute__((format(scanf, 2, 3)));

#ifdef __cplusplus
}
#endif
#else
/* A host program that includes the module's headers has the C library's
 * declarations. */
#include <stdio.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* "Backtrace:" and the calling thread's frames, to the log and standard
 * error. */
void dump_stack(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_KERNEL_H */
