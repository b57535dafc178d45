/* String and memory services. */
#ifndef PLATFORM_LINUX_STRING_H
#define PLATFORM_LINUX_STRING_H

#include <stdio.h>
#include <string.h>

static inline void __memzero(void *ptr, size_t n)
{
	memset(ptr, 0, n);
}

#endif /* PLATFORM_LINUX_STRING_H */
