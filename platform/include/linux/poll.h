/* A file's poll operation: it names the wait queues a change of its
 * state will be woken on (poll_wait) and gives the mask of what can be
 * done now without waiting. */
#ifndef PLATFORM_LINUX_POLL_H
#define PLATFORM_LINUX_POLL_H

#include "linux/fs.h"
#include "linux/types.h"

/* The wait queues' type (linux/wait.h) by the kernel's own tag: poll_wait
 * only passes the address on.  Repeating the same typedef is allowed in
 * C11 and C++. */
struct __wait_queue_head;
typedef struct __wait_queue_head wait_queue_head_t;

/* The kernel's generic values, the target's and the workstation's; a
 * host program with the C library's <poll.h> has the same. */
#ifndef POLLIN
#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020
#endif
#ifndef POLLRDNORM
#define POLLRDNORM 0x0040
#define POLLRDBAND 0x0080
#define POLLWRNORM 0x0100
#define POLLWRBAND 0x0200
#define POLLMSG 0x0400
#endif
#ifndef POLLREMOVE
#define POLLREMOVE 0x1000
#endif
#ifndef POLLRDHUP
#define POLLRDHUP 0x2000
#endif

/* What a file without a poll operation always gives. */
#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

struct poll_table_struct;
typedef void (*poll_queue_proc)(struct file *file,
				wait_queue_head_t *wait_address,
				struct poll_table_struct *p);

/* The caller's: qproc is called for each queue, key is the events it
 * waits for.  A null table (or qproc) asks only for the mask. */
typedef struct poll_table_struct {
	poll_queue_proc qproc;
	unsigned long key;
} poll_table;

static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address,
			     poll_table *p)
{
	if (p && p->qproc && wait_address)
		p->qproc(filp, wait_address, p);
}

static inline void init_poll_funcptr(poll_table *pt, poll_queue_proc qproc)
{
	pt->qproc = qproc;
	pt->key = ~0UL;
}

#endif /* PLATFORM_LINUX_POLL_H */
