/* Kernel error numbers the module and the host kit use. */
#ifndef PLATFORM_ERRNO_H
#define PLATFORM_ERRNO_H

#define KX_ENOENT 2
#define KX_EIO 5
#define KX_EBADF 9
#define KX_ENOMEM 12
#define KX_EFAULT 14
#define KX_EBUSY 16
#define KX_EEXIST 17
#define KX_ENODEV 19
#define KX_EINVAL 22
#define KX_EMFILE 24
#define KX_ENOTTY 25

#endif /* PLATFORM_ERRNO_H */
