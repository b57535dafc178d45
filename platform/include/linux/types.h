/* Basic kernel types and annotations used by the module. */
#ifndef PLATFORM_LINUX_TYPES_H
#define PLATFORM_LINUX_TYPES_H

#include <stdbool.h> /* the kernel's C has bool, true and false */
#include <stddef.h>
#include <stdint.h>
#ifdef __KERNEL__
/* A module build reaches no C library: the kernel's own types, of the
 * widths the C library gives a host program on the same processor, since
 * the records that hold them are shared with the platform. */
typedef __PTRDIFF_TYPE__ ssize_t;
typedef __INT64_TYPE__ loff_t;
typedef long off_t;
typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef unsigned int mode_t;
typedef __UINT64_TYPE__ dev_t;
typedef long time_t;
typedef long suseconds_t;
typedef long clock_t;
typedef uint8_t __u8;
typedef uint16_t __u16;
typedef uint32_t __u32;
typedef uint64_t __u64;
typedef int8_t __s8;
typedef int16_t __s16;
typedef int32_t __s32;
typedef int64_t __s64;
#else
#include <sys/types.h>
/* The C library's own headers reach this file by its kernel path when a
 * host program includes the module's headers; they then get the system's
 * user-space kernel types (__u32 and the like) as well. */
#if __has_include_next(<linux/types.h>)
#pragma GCC system_header /* #include_next is an extension */
#include_next <linux/types.h>
#endif
/* The 64-bit file position: the C library's own type, which <sys/types.h>
 * names loff_t only outside strict ISO C. */
typedef __loff_t loff_t;
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

/* The links of the kernel's lists (linux/list.h): a doubly linked ring
 * through a head, and the hash chains' lists with a one-word head. */
struct list_head {
	struct list_head *next, *prev;
};

struct hlist_head {
	struct hlist_node *first;
};

struct hlist_node {
	struct hlist_node *next, **pprev;
};

/* Address-space annotations: documentation only on the host. */
#define __user
#define __iomem

#endif /* PLATFORM_LINUX_TYPES_H */
