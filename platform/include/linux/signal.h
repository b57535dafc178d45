/* The signals a driver sends, and the bands of an asynchronous notice
 * (kill_fasync in linux/fs.h).  The numbers are the kernel's, the same on
 * the target and the workstation. */
#ifndef PLATFORM_LINUX_SIGNAL_H
#define PLATFORM_LINUX_SIGNAL_H

#ifndef SIGIO
#define SIGIO 29
#endif
#ifndef SIGURG
#define SIGURG 23
#endif

/* Why a SIGIO came: data in, room out, and the others. */
#define POLL_IN 1
#define POLL_OUT 2
#define POLL_MSG 3
#define POLL_ERR 4
#define POLL_PRI 5
#define POLL_HUP 6

#endif /* PLATFORM_LINUX_SIGNAL_H */
