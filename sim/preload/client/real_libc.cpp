/* The C library's functions, found behind this library. */
#include "real_libc.h"

#include <cerrno>
#include <dlfcn.h>

namespace preload
{

// Fills a table of pointers to the next definition of each C library function in the dynamic
// linker's search order, which is how wrappers that carry the same names reach the real ones. The
// table has static storage, so its slots are null before any constructor runs, and REAL takes a
// null slot as the sign to call resolve_libc. That function passes each slot to find, which stores
// either the symbol's address or missing.
struct libc_calls libc;

namespace
{

/* A function the C library lacks (an older one, say) fails as a missing
 * system call would. */
int missing()
{
	// Arguments passed through the slot's own type are left unread; the caller sees only the
	// error.
	errno = ENOSYS;
	return -1;
}

template <typename Fn> void find(Fn &slot, const char *name)
{
	// RTLD_NEXT starts the search after the object that makes this call. A default search could
	// return this library's own ioctl for "ioctl", and the wrapper would then call itself without
	// end.
	void *p = dlsym(RTLD_NEXT, name);
	// A lookup that fails must still leave a non-null slot: REAL calls whatever the slot holds
	// after resolving, and a null would also send each later use through the whole resolution
	// again.
	if (!p)
		p = reinterpret_cast<void *>(&missing);
	slot = reinterpret_cast<Fn>(p);
}

} /* namespace */

void resolve_libc()
{
	// Each member of libc_calls needs its line below. A slot left out stays null, and REAL would
	// call through null even after resolving.
	struct libc_calls &l = libc;

	/* Each slot is a pointer stored whole: a wrapper on another thread
	 * sees it unset (and resolves again) or set. */
	find(l.open, "open");
	find(l.open64, "open64");
	find(l.openat, "openat");
	find(l.openat64, "openat64");
	// The slot drops the symbol's leading underscores, so REAL(open_2) reaches __open_2.
	find(l.open_2, "__open_2");
	find(l.open64_2, "__open64_2");
	find(l.openat_2, "__openat_2");
	find(l.openat64_2, "__openat64_2");
	find(l.creat, "creat");
	find(l.creat64, "creat64");
	find(l.fopen, "fopen");
	find(l.fopen64, "fopen64");
	find(l.ioctl, "ioctl");
	find(l.lseek, "lseek");
	find(l.lseek64, "lseek64");
	find(l.pread, "pread");
	find(l.pread64, "pread64");
	find(l.pwrite, "pwrite");
	find(l.pwrite64, "pwrite64");
	find(l.preadv, "preadv");
	find(l.preadv64, "preadv64");
	find(l.pwritev, "pwritev");
	find(l.pwritev64, "pwritev64");
	find(l.preadv2, "preadv2");
	find(l.preadv64v2, "preadv64v2");
	find(l.pwritev2, "pwritev2");
	find(l.pwritev64v2, "pwritev64v2");
	find(l.stat, "stat");
	find(l.stat64, "stat64");
	find(l.lstat, "lstat");
	find(l.lstat64, "lstat64");
	find(l.fstat, "fstat");
	find(l.fstat64, "fstat64");
	find(l.fstatat, "fstatat");
	find(l.fstatat64, "fstatat64");
	// Where the C library's headers make stat an inline call to __xstat, programs import these
	// names instead of stat, so both families have slots.
	find(l.xstat, "__xstat");
	find(l.xstat64, "__xstat64");
	find(l.lxstat, "__lxstat");
	find(l.lxstat64, "__lxstat64");
	find(l.fxstat, "__fxstat");
	find(l.fxstat64, "__fxstat64");
	find(l.fxstatat, "__fxstatat");
	find(l.fxstatat64, "__fxstatat64");
	find(l.statx, "statx");
	find(l.access, "access");
	find(l.faccessat, "faccessat");
	find(l.getxattr, "getxattr");
	find(l.lgetxattr, "lgetxattr");
	find(l.fgetxattr, "fgetxattr");
	find(l.listxattr, "listxattr");
	find(l.llistxattr, "llistxattr");
	find(l.flistxattr, "flistxattr");
	find(l.read, "read");
	find(l.readv, "readv");
	find(l.write, "write");
	find(l.writev, "writev");
	find(l.close, "close");
	find(l.close_range, "close_range");
	find(l.closefrom, "closefrom");
	find(l.dup, "dup");
	find(l.dup2, "dup2");
	find(l.dup3, "dup3");
	find(l.fcntl, "fcntl");
	find(l.fcntl64, "fcntl64");
	find(l.recvmsg, "recvmsg");
	find(l.recvmmsg, "recvmmsg");
	find(l.fflush, "fflush");
	find(l.fclose, "fclose");
	find(l.readdir, "readdir");
	find(l.readdir64, "readdir64");
	find(l.rewinddir, "rewinddir");
	find(l.closedir, "closedir");
	find(l.mkdir, "mkdir");
	find(l.mkdirat, "mkdirat");
	find(l.mknod, "mknod");
	find(l.mknodat, "mknodat");
	find(l.xmknod, "__xmknod");
	find(l.xmknodat, "__xmknodat");
	find(l.mkfifo, "mkfifo");
	find(l.mkfifoat, "mkfifoat");
	find(l.symlink, "symlink");
	find(l.symlinkat, "symlinkat");
	find(l.link, "link");
	find(l.linkat, "linkat");
	find(l.rename, "rename");
	find(l.renameat, "renameat");
	find(l.renameat2, "renameat2");
	find(l.unlink, "unlink");
	find(l.unlinkat, "unlinkat");
	find(l.execve, "execve");
	find(l.execvpe, "execvpe");
	find(l.posix_spawn, "posix_spawn");
	find(l.mmap, "mmap");
	find(l.mmap64, "mmap64");
	find(l.munmap, "munmap");
	find(l.posix_spawnp, "posix_spawnp");
	find(l.rmdir, "rmdir");
	find(l.statfs, "statfs");
	find(l.statfs64, "statfs64");
	find(l.fstatfs, "fstatfs");
	find(l.fstatfs64, "fstatfs64");
	find(l.statvfs, "statvfs");
	find(l.statvfs64, "statvfs64");
	find(l.fstatvfs, "fstatvfs");
	find(l.fstatvfs64, "fstatvfs64");
	find(l.inotify_add_watch, "inotify_add_watch");
	find(l.readlink, "readlink");
	find(l.readlinkat, "readlinkat");
	find(l.poll, "poll");
	find(l.ppoll, "ppoll");
	find(l.epoll_ctl, "epoll_ctl");
	find(l.select, "select");
	find(l.pselect, "pselect");
	find(l.tee, "tee");
	find(l.epoll_wait, "epoll_wait");
	find(l.epoll_pwait, "epoll_pwait");
}

/* First of the library's constructors. */
__attribute__((constructor(101))) static void resolve_at_load()
{
	// Priorities up to 100 are reserved for the implementation, so 101 is the earliest open to
	// this library. Constructors of other libraries may still run sooner and enter a wrapper,
	// which REAL's null test covers.
	resolve_libc();
}

} /* namespace preload */
