/* Device memory: mapping registers and loading from them. */
#ifndef PLATFORM_LINUX_IO_H
#define PLATFORM_LINUX_IO_H

#include "asm/io.h"

#endif /* PLATFORM_LINUX_IO_H */
