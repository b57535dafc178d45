/* Basic kernel types and annotations used by the module. */
#ifndef PLATFORM_LINUX_TYPES_H
#define PLATFORM_LINUX_TYPES_H

#include <stdbool.h> /* bool, as the kernel's types have it */
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#ifndef __cplusplus
#include <stdbool.h> /* the kernel's C has bool, true and false */
#endif
/* The C library's own headers reach this file by its kernel path when a
 * host program includes the module's headers; they then get the system's
 * user-space kernel types (__u32 and the like) as well. */
#if __has_include_next(<linux/types.h>)
#pragma GCC system_header /* #include_next is an extension */
#include_next <linux/types.h>
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
/* The 64-bit file position: the C library's own type, which <sys/types.h>
 * names loff_t only outside strict ISO C. */
typedef __loff_t loff_t;

/* Address-space annotations: documentation only on the host. */
#define __user
#define __iomem

#endif /* PLATFORM_LINUX_TYPES_H */
