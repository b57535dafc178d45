/* Copies between the module and the calling process's memory.  Each
 * returns the number of bytes it could not copy: a range that is not
 * readable (or writable) memory of the process stops the copy at the first
 * byte that faults, and the first page never maps. */
#ifndef PLATFORM_UACCESS_H
#define PLATFORM_UACCESS_H

#include "platform/types.h"

unsigned long copy_from_user(void *to, const void __user *from,
			     unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

#endif /* PLATFORM_UACCESS_H */
