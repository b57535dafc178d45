/* Error values carried in pointers, as the kernel's lookups return them. */
#ifndef PLATFORM_LINUX_ERR_H
#define PLATFORM_LINUX_ERR_H

#include "linux/types.h"

#define MAX_ERRNO 4095

static inline void *ERR_PTR(long error)
{
	return (void *)(intptr_t)error;
}

static inline long PTR_ERR(const void *ptr)
{
	return (long)(intptr_t)ptr;
}

static inline bool IS_ERR(const void *ptr)
{
	return (uintptr_t)ptr >= (uintptr_t)-MAX_ERRNO;
}

#endif /* PLATFORM_LINUX_ERR_H */
