/* The kernel's general helpers that the module uses. */
#ifndef PLATFORM_LINUX_KERNEL_H
#define PLATFORM_LINUX_KERNEL_H

#include "linux/printk.h"
#include "linux/types.h"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#endif /* PLATFORM_LINUX_KERNEL_H */
