/*
 * The system-call filter that brings a program's calls on the machine's
 * nodes to a supervisor, for programs the preload library cannot reach
 * (static ones, programs that make system calls themselves, programs
 * started with no environment).
 *
 * The filter asks the supervisor (SECCOMP_RET_USER_NOTIF) about the
 * calls that name a path (open, stat and their forms), the status calls
 * on a descriptor, the seeks and positioned reads and writes (which the
 * system refuses on the pipes and sockets that carry the machine's
 * files), and ioctl, less the terminal's and the descriptor's
 * own commands (type 'T'), which the kernel answers before any driver
 * and which a program makes far more often than any other.  Every other
 * call runs as without it, at the cost of the filter's few instructions.
 * The supervisor answers or lets the call go on (SECCOMP_USER_NOTIF_FLAG_
 * CONTINUE); a descriptor it opens for the program is put into the
 * program's table (SECCOMP_IOCTL_NOTIF_ADDFD).  A process inherits the
 * filter across fork and exec, so everything the program starts is
 * served too.
 */
#ifndef SIM_PRELOAD_SECCOMP_FILTER_H
#define SIM_PRELOAD_SECCOMP_FILTER_H

#include <cstdint>

namespace seccomp_filter
{

/* The calls the supervisor is asked about, whatever their number in the
 * caller's instruction set. */
enum call {
	OTHER,
	OPEN,	    /* path, flags, mode */
	CREAT,	    /* path, mode */
	OPENAT,	    /* dirfd, path, flags, mode */
	OPENAT2,    /* dirfd, path, how, size */
	STAT,	    /* path, record */
	LSTAT,	    /* path, record */
	FSTAT,	    /* fd, record */
	FSTATAT,    /* dirfd, path, record, flags */
	STAT64,	    /* the 32-bit record's forms */
	LSTAT64,    /* path, record */
	FSTAT64,    /* fd, record */
	FSTATAT64,  /* dirfd, path, record, flags */
	STATX,	    /* dirfd, path, flags, mask, record */
	ACCESS,	    /* path, mode */
	FACCESSAT,  /* dirfd, path, mode */
	FACCESSAT2, /* dirfd, path, mode, flags */
	IOCTL,	    /* fd, cmd, arg */
	LSEEK,	    /* fd, offset, whence */
	LSEEK32,    /* the same, its offset and result 32-bit */
	LLSEEK,	    /* fd, offset's high word, low word, result, whence */
	PREAD,	    /* fd, buf, count, offset */
	PWRITE,	    /* fd, buf, count, offset */
	PREAD32,    /* fd, buf, count, offset's low word, high word */
	PWRITE32,   /* fd, buf, count, offset's low word, high word */
	GETXATTR,   /* path, name, value, size */
	LGETXATTR,  /* path, name, value, size */
	LISTXATTR,  /* path, list, size */
	LLISTXATTR, /* path, list, size */
};

/* What the call numbered nr is in the instruction set arch (an
 * AUDIT_ARCH_ value): 64-bit x86 and 32-bit x86 programs are served. */
call classify(uint32_t arch, int nr);

/* Whether the system offers what the filter needs: user notification,
 * a listener that any process may have (with no_new_privs) and
 * descriptors put into the caller's table as the call's answer. */
bool available();

/* In the process to be served: sets no_new_privs and installs the
 * filter.  The listener's descriptor, or -1 and errno. */
int install();

} /* namespace seccomp_filter */

#endif /* SIM_PRELOAD_SECCOMP_FILTER_H */
