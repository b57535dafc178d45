/*
 * The C library's own functions behind the wrappers: everything that is
 * not the module's goes straight to them.
 */
#ifndef SIM_PRELOAD_REAL_LIBC_H
#define SIM_PRELOAD_REAL_LIBC_H

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace preload
{

/* Gives each wrapped C library function a typed slot, so that a wrapper can pass a call on with
   the function's real signature. REAL(name) pastes its argument in as a member name, tests that
   one slot and, if it is null, runs resolve_libc and reads the slot again. The slot's declared
   type is the only description of the signature: find casts the symbol's address to it unchecked,
   so a wrong parameter here compiles and fails at the call. PUBLIC exports the wrappers under the
   C library's names, even in a build that hides symbols by default. */
struct libc_calls {
	/* The variable argument is the mode, which counts only when the flags can create a file
	   (O_CREAT or O_TMPFILE). */
	int (*open)(const char *, int, ...);
	int (*open64)(const char *, int, ...);
	int (*openat)(int, const char *, int, ...);
	int (*openat64)(int, const char *, int, ...);
	/* The fortified forms take no mode, so flags that need one cannot be served through them. */
	int (*open_2)(const char *, int);
	int (*open64_2)(const char *, int);
	int (*openat_2)(int, const char *, int);
	int (*openat64_2)(int, const char *, int);
	int (*creat)(const char *, mode_t);
	int (*creat64)(const char *, mode_t);
	FILE *(*fopen)(const char *, const char *);
	FILE *(*fopen64)(const char *, const char *);
	/* The wrapper narrows the request to 32 bits for its own tests but hands the full value and
	   one unsigned long argument to this slot. */
	int (*ioctl)(int, unsigned long, ...);
	/* Where off_t is 32 bits the two widths are different functions, so each wrapper calls the
	   slot of its own width. */
	off_t (*lseek)(int, off_t, int);
	off64_t (*lseek64)(int, off64_t, int);
	ssize_t (*pread)(int, void *, size_t, off_t);
	ssize_t (*pread64)(int, void *, size_t, off64_t);
	ssize_t (*pwrite)(int, const void *, size_t, off_t);
	ssize_t (*pwrite64)(int, const void *, size_t, off64_t);
	ssize_t (*preadv)(int, const struct iovec *, int, off_t);
	ssize_t (*preadv64)(int, const struct iovec *, int, off64_t);
	ssize_t (*pwritev)(int, const struct iovec *, int, off_t);
	ssize_t (*pwritev64)(int, const struct iovec *, int, off64_t);
	/* The last int holds per-call flags. An offset of -1 means the file's own position, and the
	   wrappers send that case straight here. */
	ssize_t (*preadv2)(int, const struct iovec *, int, off_t, int);
	ssize_t (*preadv64v2)(int, const struct iovec *, int, off64_t, int);
	ssize_t (*pwritev2)(int, const struct iovec *, int, off_t, int);
	ssize_t (*pwritev64v2)(int, const struct iovec *, int, off64_t, int);
	int (*stat)(const char *, struct stat *);
	int (*stat64)(const char *, struct stat64 *);
	int (*lstat)(const char *, struct stat *);
	int (*lstat64)(const char *, struct stat64 *);
	int (*fstat)(int, struct stat *);
	int (*fstat64)(int, struct stat64 *);
	/* Path resolution uses this slot with AT_SYMLINK_NOFOLLOW as its lstat, so a link is reported
	   as itself. */
	int (*fstatat)(int, const char *, struct stat *, int);
	int (*fstatat64)(int, const char *, struct stat64 *, int);
	/* In the x forms the first int is the version of the stat record's layout and has to be passed
	   on unchanged. */
	int (*xstat)(int, const char *, struct stat *);
	int (*xstat64)(int, const char *, struct stat64 *);
	int (*lxstat)(int, const char *, struct stat *);
	int (*lxstat64)(int, const char *, struct stat64 *);
	int (*fxstat)(int, int, struct stat *);
	int (*fxstat64)(int, int, struct stat64 *);
	/* Version first, then the directory descriptor; both are ints, so swapping them compiles
	   silently. */
	int (*fxstatat)(int, int, const char *, struct stat *, int);
	int (*fxstatat64)(int, int, const char *, struct stat64 *, int);
	int (*statx)(int, const char *, int, unsigned, struct statx *);
	int (*access)(const char *, int);
	int (*faccessat)(int, const char *, int, int);
	ssize_t (*getxattr)(const char *, const char *, void *, size_t);
	ssize_t (*lgetxattr)(const char *, const char *, void *, size_t);
	ssize_t (*fgetxattr)(int, const char *, void *, size_t);
	ssize_t (*listxattr)(const char *, char *, size_t);
	ssize_t (*llistxattr)(const char *, char *, size_t);
	ssize_t (*flistxattr)(int, char *, size_t);
	ssize_t (*read)(int, void *, size_t);
	ssize_t (*readv)(int, const struct iovec *, int);
	ssize_t (*write)(int, const void *, size_t);
	ssize_t (*writev)(int, const struct iovec *, int);
	int (*close)(int);
	/* Both bounds are inclusive, and a last of ~0U reaches every descriptor from the first one up. */
	int (*close_range)(unsigned, unsigned, int);
	void (*closefrom)(int);
	int (*dup)(int);
	int (*dup2)(int, int);
	int (*dup3)(int, int, int);
	/* The optional argument is an int or a pointer depending on the command, so it has to be
	   forwarded at pointer width. */
	int (*fcntl)(int, int, ...);
	int (*fcntl64)(int, int, ...);
	ssize_t (*recvmsg)(int, struct msghdr *, int);
	int (*recvmmsg)(int, struct mmsghdr *, unsigned int, int,
			struct timespec *);
	int (*fflush)(FILE *);
	int (*fclose)(FILE *);
	/* Null means either the end or an error, told apart only by errno; the loop in mark_inherited
	   stops on both. */
	struct dirent *(*readdir)(DIR *);
	struct dirent64 *(*readdir64)(DIR *);
	void (*rewinddir)(DIR *);
	int (*closedir)(DIR *);
	int (*mkdir)(const char *, mode_t);
	int (*mkdirat)(int, const char *, mode_t);
	int (*mknod)(const char *, mode_t, dev_t);
	int (*mknodat)(int, const char *, mode_t, dev_t);
	/* Unlike mknod, these take the device number by pointer, after a leading version number. */
	int (*xmknod)(int, const char *, mode_t, dev_t *);
	int (*xmknodat)(int, int, const char *, mode_t, dev_t *);
	int (*mkfifo)(const char *, mode_t);
	int (*mkfifoat)(int, const char *, mode_t);
	int (*symlink)(const char *, const char *);
	/* The directory descriptor applies to the new link's path, the last argument; the target text
	   is stored as given. */
	int (*symlinkat)(const char *, int, const char *);
	int (*link)(const char *, const char *);
	int (*linkat)(int, const char *, int, const char *, int);
	int (*rename)(const char *, const char *);
	int (*renameat)(int, const char *, int, const char *);
	int (*renameat2)(int, const char *, int, const char *, unsigned);
	int (*unlink)(const char *);
	/* With AT_REMOVEDIR in the flags this removes a directory, as rmdir does. */
	int (*unlinkat)(int, const char *, int);
	int (*rmdir)(const char *);
	/* Returns only on failure, since success replaces the program. */
	int (*execve)(const char *, char *const[], char *const[]);
	int (*execvpe)(const char *, char *const[], char *const[]);
	/* Reports failure by returning the error number itself, not by -1 and errno. */
	int (*posix_spawn)(pid_t *, const char *,
			   const posix_spawn_file_actions_t *,
			   const posix_spawnattr_t *, char *const[],
			   char *const[]);
	int (*statfs)(const char *, struct statfs *);
	int (*statfs64)(const char *, struct statfs64 *);
	int (*fstatfs)(int, struct statfs *);
	int (*fstatfs64)(int, struct statfs64 *);
	int (*statvfs)(const char *, struct statvfs *);
	int (*statvfs64)(const char *, struct statvfs64 *);
	int (*fstatvfs)(int, struct statvfs *);
	int (*fstatvfs64)(int, struct statvfs64 *);
	int (*inotify_add_watch)(int, const char *, uint32_t);
	/* The result is a byte count with no terminating null, and a long target is cut short
	   silently. That is why resolve_node passes sizeof(cur) - 1, 4095 for a 4096-byte buffer, and
	   then writes the null at cur[n]. */
	ssize_t (*readlink)(const char *, char *, size_t);
	ssize_t (*readlinkat)(int, const char *, char *, size_t);
	int (*poll)(struct pollfd *, nfds_t, int);
	int (*ppoll)(struct pollfd *, nfds_t, const struct timespec *,
		     const sigset_t *);
	int (*epoll_ctl)(int, int, int, struct epoll_event *);
	/* Linux may write the time left into the timeval, while pselect takes its timeout as const. */
	int (*select)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
	int (*pselect)(int, fd_set *, fd_set *, fd_set *,
		       const struct timespec *, const sigset_t *);
	ssize_t (*tee)(int, int, size_t, unsigned int);
	/* Failure is MAP_FAILED, not null. */
	void *(*mmap)(void *, size_t, int, int, int, off_t);
	void *(*mmap64)(void *, size_t, int, int, int, off64_t);
	int (*munmap)(void *, size_t);
	int (*posix_spawnp)(pid_t *, const char *,
			    const posix_spawn_file_actions_t *,
			    const posix_spawnattr_t *, char *const[],
			    char *const[]);
	int (*epoll_wait)(int, struct epoll_event *, int, int);
	int (*epoll_pwait)(int, struct epoll_event *, int, int,
			   const sigset_t *);
};

/* One table serves the whole library. Its slots are read without a lock, and resolving again
   simply stores each of them anew. */
extern struct libc_calls libc;

/* Finds them all; run before anything else of the library, and again by
 * any wrapper called before that. */
void resolve_libc();

/* libc's function for a wrapper: one load and a branch once resolved. */
#define REAL(name)                                            \
	(__builtin_expect(::preload::libc.name != nullptr, 1) \
		 ? ::preload::libc.name                       \
		 : (::preload::resolve_libc(), ::preload::libc.name))

} /* namespace preload */

/* The wrappers live in the C library's names. */
#define PUBLIC __attribute__((visibility("default")))

#endif /* SIM_PRELOAD_REAL_LIBC_H */
