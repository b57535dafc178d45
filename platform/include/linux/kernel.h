/* The kernel's general helpers that the module uses. */
#ifndef PLATFORM_LINUX_KERNEL_H
#define PLATFORM_LINUX_KERNEL_H

#include <stddef.h>

#include "linux/printk.h"
#include "linux/types.h"

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

/* The record that holds member at ptr: for a table or record embedded in
 * a larger one, as a driver embeds its operation table in its channel. */
#define container_of(ptr, type, member) \
	((type *)(void *)((char *)(ptr)-offsetof(type, member)))

#ifdef __cplusplus
extern "C" {
#endif

/* "Backtrace:" and the calling thread's frames, to the log and standard
 * error. */
void dump_stack(void);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_KERNEL_H */
