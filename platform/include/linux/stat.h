/* File modes: the C library's S_I* bits and the kernel's groups of them,
 * for proc entries and module parameters. */
#ifndef PLATFORM_LINUX_STAT_H
#define PLATFORM_LINUX_STAT_H

/* The C library's <sys/stat.h> reaches this file by its kernel path for
 * the system's statx record when a module includes it: give it that. */
#if __has_include_next(<linux/stat.h>)
#pragma GCC system_header /* #include_next is an extension */
#include_next <linux/stat.h>
#endif
#include <sys/stat.h>

#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

#endif /* PLATFORM_LINUX_STAT_H */
