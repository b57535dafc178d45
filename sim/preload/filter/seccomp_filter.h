/*
 * The system-call filter that brings a program's calls on the machine's
 * nodes to a supervisor, for programs the preload library cannot reach
 * (static ones, programs that make system calls themselves, programs
 * started with no environment).
 *
 * The filter asks the supervisor (SECCOMP_RET_USER_NOTIF) about the
 * calls that name a path (open, stat and their forms), the status calls
 * on a descriptor, and ioctl, less the terminal's and the descriptor's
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

namespace seccomp_filter
{

/* Whether the system offers what the filter needs: user notification,
 * a listener that any process may have (with no_new_privs) and
 * descriptors put into the caller's table as the call's answer. */
bool available();

/* In the process to be served: sets no_new_privs and installs the
 * filter.  The listener's descriptor, or -1 and errno. */
int install();

} /* namespace seccomp_filter */

#endif /* SIM_PRELOAD_SECCOMP_FILTER_H */
