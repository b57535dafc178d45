/* Misc character devices: /dev/<name>, major 10. */
#ifndef PLATFORM_LINUX_MISCDEVICE_H
#define PLATFORM_LINUX_MISCDEVICE_H

#include "linux/fs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MISC_MAJOR 10
#define MISC_DYNAMIC_MINOR 255

struct miscdevice {
	/* A fixed minor, or MISC_DYNAMIC_MINOR for one that misc_register
	 * gives: the highest free of 0..63. */
	int minor;
	const char *name;
	const struct file_operations *fops;
	/* The node's permission bits; 0 for 0600. */
	umode_t mode;
};

/* 0; -EBUSY when the minor is taken or no dynamic minor is left, -EEXIST
 * when a device has the name, -EINVAL for a device without a name or
 * operations or a minor past 255.  While registered, opens of /dev/<name>
 * run fops->open with the file's private_data set to the miscdevice. */
int misc_register(struct miscdevice *misc);
/* 0, or -EINVAL when the device is not registered. */
int misc_deregister(struct miscdevice *misc);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_MISCDEVICE_H */
