/* Device numbers as the kernel packs them: a 12-bit major and a 20-bit
 * minor. */
#ifndef PLATFORM_LINUX_KDEV_T_H
#define PLATFORM_LINUX_KDEV_T_H

#include "linux/types.h"

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)

#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev)&MINORMASK))
#define MKDEV(ma, mi) ((dev_t)(((dev_t)(ma) << MINORBITS) | (dev_t)(mi)))

#endif /* PLATFORM_LINUX_KDEV_T_H */
