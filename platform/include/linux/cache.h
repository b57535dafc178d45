/* Cache-line alignment, for data that threads take turns to write. */
#ifndef PLATFORM_LINUX_CACHE_H
#define PLATFORM_LINUX_CACHE_H

#define L1_CACHE_BYTES 64
#define ____cacheline_aligned __attribute__((__aligned__(L1_CACHE_BYTES)))

#endif /* PLATFORM_LINUX_CACHE_H */
