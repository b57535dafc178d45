/* The command numbers of ioctl (asm/ioctl.h). */
#ifndef PLATFORM_LINUX_IOCTL_H
#define PLATFORM_LINUX_IOCTL_H

#include "asm/ioctl.h"

#endif /* PLATFORM_LINUX_IOCTL_H */
