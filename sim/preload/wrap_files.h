/* The module's side of the descriptor calls, for the wrappers. */
#ifndef SIM_PRELOAD_WRAP_FILES_H
#define SIM_PRELOAD_WRAP_FILES_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "redirect.h"

namespace preload
{

/* An open of one of the module's paths (as module_path gave it): the
 * program's new descriptor, or -1 and errno. */
int open_module(const char *path, enum file_kind kind, int flags);

/* -1 with errno from a negative result of the kit. */
inline int fail(long err)
{
	errno = (int)-err;
	return -1;
}

/* A fresh descriptor of the kit on the status file, read up to the
 * position, as the sequence file walks its records up to it; or the
 * kit's negative result. */
int status_file_at(int64_t to);

/* The calls, for a descriptor that may hold a module file: on the module
 * when it does, the C library's otherwise. */
ssize_t module_read(int fd, void *buf, size_t count);
ssize_t module_write(int fd, const void *buf, size_t count);
int64_t module_lseek(int fd, int64_t offset, int whence);
int module_ioctl(int fd, unsigned long request, unsigned long arg);
int module_close(int fd);
int module_dup(int oldfd);
int module_dup3(int oldfd, int newfd, int flags, bool is_dup2);
int module_fcntl(int (*real)(int, int, ...), int fd, int cmd, void *arg);

} /* namespace preload */

#endif /* SIM_PRELOAD_WRAP_FILES_H */
