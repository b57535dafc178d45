/* Copies between the module and the calling process's memory. */
#ifndef PLATFORM_LINUX_UACCESS_H
#define PLATFORM_LINUX_UACCESS_H

#include "asm/uaccess.h"

#endif /* PLATFORM_LINUX_UACCESS_H */
