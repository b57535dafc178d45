/* Basic kernel types and annotations used by the module. */
#ifndef PLATFORM_TYPES_H
#define PLATFORM_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
/* loff_t, the 64-bit file position, comes from <sys/types.h>. */

/* Address-space annotations: documentation only on the host. */
#define __user
#define __iomem

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#endif /* PLATFORM_TYPES_H */
