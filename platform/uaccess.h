/* Copies between the module and the calling process's memory.  Each
 * returns the number of bytes it could not copy, and the first page never
 * maps.  A copy in stops at the first byte that cannot be read.  A copy out
 * writes nothing unless the whole range can be written, so that a failed
 * copy out leaves the caller's memory unchanged. */
#ifndef PLATFORM_UACCESS_H
#define PLATFORM_UACCESS_H

#include "platform/types.h"

unsigned long copy_from_user(void *to, const void __user *from,
			     unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

#endif /* PLATFORM_UACCESS_H */
