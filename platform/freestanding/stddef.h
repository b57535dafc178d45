/* The freestanding <stddef.h> a module build reaches, the compiler's
 * definitions by their builtin names: no C library is on a module's
 * include path. */
#ifndef PLATFORM_FREESTANDING_STDDEF_H
#define PLATFORM_FREESTANDING_STDDEF_H

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#ifndef __cplusplus
typedef __WCHAR_TYPE__ wchar_t;
#endif

#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)

#endif /* PLATFORM_FREESTANDING_STDDEF_H */
