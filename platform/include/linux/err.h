/* Error values carried in pointers, as the kernel's lookups return them. */
#ifndef PLATFORM_LINUX_ERR_H
#define PLATFORM_LINUX_ERR_H

#include "linux/types.h"

#define MAX_ERRNO 4095

/* Whether x, an unsigned long, is an error number carried in a pointer. */
#define IS_ERR_VALUE(x) ((x) >= (unsigned long)-MAX_ERRNO)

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

static inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR(ptr);
}

/* An error pointer passed on as another type's. */
static inline void *ERR_CAST(const void *ptr)
{
	return (void *)(uintptr_t)ptr;
}

/* The error a pointer carries, 0 for a good one. */
static inline int PTR_RET(const void *ptr)
{
	return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0;
}

#endif /* PLATFORM_LINUX_ERR_H */
