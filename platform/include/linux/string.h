/* String and memory services: the kernel's lib/ (the C library's
 * functions of the same names serve them, kernel_services.def). */
#ifndef PLATFORM_LINUX_STRING_H
#define PLATFORM_LINUX_STRING_H

#include "linux/types.h"

#ifdef __KERNEL__
#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *to, const void *from, size_t n);
void *memmove(void *to, const void *from, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *to, const char *from);
char *strncpy(char *to, const char *from, size_t n);
char *strcat(char *to, const char *from);
char *strncat(char *to, const char *from, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *s, const char *sought);

#ifdef __cplusplus
}
#endif
#else
/* A host program that includes the module's headers has the C library's
 * declarations, which a second one must not contradict. */
#include <stdio.h>
#include <string.h>
#endif

static inline void __memzero(void *ptr, size_t n)
{
	memset(ptr, 0, n);
}

#endif /* PLATFORM_LINUX_STRING_H */
