/*
 * A process's side of the machine: the table it looks things up in, and
 * the calls it sends.
 *
 * A process joins the machine named in its environment.  It maps the
 * machine's table when it starts, and connects when it first needs to
 * ask: each thread over a connection of its own, so that no lock is held
 * across a call.  The connections sit at the top of the descriptor
 * numbers, away from those the program's opens take, and one is used
 * only while its number is still that socket: the numbers are the
 * program's to close and reuse, and its closes and dup2s over one give
 * it up (a number closed by a raw system call, which no wrapper sees,
 * is found when its call fails).  A call made while the thread is inside one (a
 * signal handler's) goes over the thread's second connection, and so on; a
 * child that shares its parent's memory (vfork, posix_spawn) makes one
 * for each call.  After a fork the child closes its parent's connections
 * and makes its own.
 *
 * Nothing here allocates or takes a lock: a signal handler may call it.
 * A machine that has ended answers every call with EIO.
 */
#ifndef SIM_PRELOAD_CLIENT_H
#define SIM_PRELOAD_CLIENT_H

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

#include "node_table.h"
#include "wire.h"

namespace client
{

/* The machine's table, or null when the process runs under none. */
const node_table::reader *table();

/* The stand-in file of the node in slot (for an O_PATH open). */
void standin_path(unsigned slot, char *out, size_t size);

/* Whether a descriptor is one of the machine's open files: its file and
 * node.  One fstat for a marked descriptor (fd_marks.h), which is
 * unmarked when it is not; nothing for another, unless asked with
 * unmarked set (the system's answer said it may be one after all). */
bool module_fd(int fd, struct stat *st, node_table::file_info *file,
	       node_table::node_info *node, bool unmarked = false);

/* The program closes the descriptors first..last, or puts others in
 * their place: those of them that are connections are the program's
 * numbers from then on, to be neither used nor closed here.  Called
 * before the system's call; one load when fd is none of them. */
void numbers_released(unsigned first, unsigned last);
/* Whether fd is one of the connections' numbers (one load). */
bool connection_number(int fd);

/* Opens the node at a canonical path: a descriptor, or -1 and errno. */
int open_node(const char *path, int flags, unsigned mode);

/* A call on an open file (OP_IOCTL, OP_LSEEK, OP_PREAD, OP_PWRITE): the
 * request's window is filled from the process's memory here.  The
 * result, or -1 and errno; errno untouched on success. */
struct call {
	uint32_t op;
	const struct stat *st; /* the descriptor's */
	int fd;
	uint64_t arg;	/* ioctl: the argument; pread, pwrite: buffer */
	int64_t offset; /* lseek, pread, pwrite */
	uint64_t count; /* pread, pwrite */
	uint32_t cmd;	/* ioctl */
	int whence;	/* lseek */
	/* The window: [window_addr, + window_len) read, and the blocks of
	 * [write_addr, + write_len) probed for writing. */
	uint64_t window_addr;
	uint32_t window_len;
	uint64_t write_addr;
	uint32_t write_len;
};
int64_t run_call(const call &c);

/* A request of the memory maps' (OP_MMAP, OP_MUNMAP, OP_MAPS_FORKED):
 * the answer's length, its first cap bytes in reply, and a descriptor
 * beside it in *fd (-1 for none); -1 with errno EIO when the machine
 * cannot be asked.  errno untouched otherwise. */
ssize_t exchange(const void *request, size_t len, void *reply, size_t cap,
		 int *fd);
/* The module oopsed in the thread's call: the thread ends as the
 * kernel ends a task that oopses. */
[[noreturn]] void oopsed();
/* A forked child's copies of its parent's areas (wrap_mmap.cpp). */
void maps_after_fork(pid_t parent);
/* A call about waiting on the open file of identity (dev, ino) (wire's
 * OP_POLL and OP_EPOLL_*): its result, and *fd the descriptor its answer
 * brought (close-on-exec; -1 when none came), or -1 and errno. */
int64_t watch_call(uint32_t op, uint64_t dev, uint64_t ino, uint64_t arg,
		   uint32_t cmd, uint64_t count, int *fd);

/* Copies of the process's own memory that find a bad address without a
 * fault, as the module's own copies do (the platform's user copies): the
 * bytes not copied.  errno is left alone. */
unsigned long copy_in(void *to, const void *from, unsigned long n);
unsigned long copy_out(void *to, const void *from, unsigned long n);
/* Whether all n bytes could be read. */
bool read_memory(void *to, const void *from, size_t n);
/* The length of the string at s (at most max, which is too long), or -1
 * when it cannot be read. */
long string_length(const char *s, size_t max);

} /* namespace client */

#endif /* SIM_PRELOAD_CLIENT_H */
