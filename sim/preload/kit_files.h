/*
 * The host kit's files as the machine uses them: opens with the kernel's
 * flags, the calls that move bytes or positions, and the nodes that are
 * registered now.  Results are the kit's: 0 or more, or a negative error
 * number.
 */
#ifndef SIM_PRELOAD_KIT_FILES_H
#define SIM_PRELOAD_KIT_FILES_H

#include <cstdint>
#include <vector>

#include "node_table.h"

namespace kit
{

/* Every misc device and proc entry registered now. */
std::vector<node_table::node_record> nodes();

int open(const char *path, int flags);
int close(int fd);
long read(int fd, void *buf, unsigned long count);
long write(int fd, const void *buf, unsigned long count);
long ioctl(int fd, unsigned int cmd, unsigned long arg);
int64_t lseek(int fd, int64_t offset, int whence);
long pread(int fd, void *buf, unsigned long count, int64_t offset);
long pwrite(int fd, const void *buf, unsigned long count, int64_t offset);

} /* namespace kit */

#endif /* SIM_PRELOAD_KIT_FILES_H */
