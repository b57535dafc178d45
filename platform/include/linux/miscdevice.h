/* Misc character devices: /dev/<name>. */
#ifndef PLATFORM_LINUX_MISCDEVICE_H
#define PLATFORM_LINUX_MISCDEVICE_H

#include "linux/fs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MISC_DYNAMIC_MINOR 255

struct miscdevice {
	int minor;
	const char *name;
	const struct file_operations *fops;
};

int misc_register(struct miscdevice *misc);
int misc_deregister(struct miscdevice *misc);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_MISCDEVICE_H */
