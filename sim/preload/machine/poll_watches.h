/*
 * Processes waiting on the driver's poll of an open file.
 *
 * A process cannot sleep on the driver's wait queues, which live in the
 * machine, so the machine puts entries on them (host_poll_watch) and
 * turns their wake-ups into something the process's own poll, select or
 * epoll can wait on together with its other descriptors:
 *
 * - For one poll or select call, a pipe: after each wake-up the watches'
 *   thread asks the driver's mask again, as the kernel's poll loop does,
 *   and puts it in the pipe when it has what the process waits for, so
 *   that the process returns with it at once.  The watch ends when the
 *   process closes its end (the machine sees the pipe's reader go).
 * - For an epoll set, one end of a socket pair that the machine keeps
 *   level with the driver's mask: readable while the mask has POLLIN,
 *   writable while it has POLLOUT, hung up for good once it has POLLHUP
 *   or POLLERR.  The machine keeps a copy of that end (to drain it) and
 *   the other end (to fill it).  The mask is asked again after each
 *   wake-up, on the watches' own thread, and whenever the process asks
 *   (before each epoll_wait), since a mask can fall without a wake-up.
 *   Each wake-up that finds the file readable adds a byte, so that an
 *   edge-triggered epoll sees one edge per wake-up, as with a driver's
 *   queue.
 *
 * Every watch of a file ends when the file is released.
 */
#ifndef SIM_PRELOAD_POLL_WATCHES_H
#define SIM_PRELOAD_POLL_WATCHES_H

#include <cstdint>
#include <memory>

#include "machine_files.h"

namespace poll_watches
{

/* Starts the watches' thread; false with error when it cannot. */
bool start(std::string &error);

/* The driver's mask of the file and, with watch set and a driver that
 * has a poll, *fd a pipe's read end for the caller to hand over and close
 * (-1 otherwise), which gets the mask (an int32_t) after each wake-up that
 * leaves one of events (or POLLERR, POLLHUP) in it.  A negative error
 * number on failure. */
int poll_once(const std::shared_ptr<machine_files::open_file> &f,
	      uint32_t events, bool watch, int *fd);

/* A level watch of the file for epoll's events: its number, and *fd the
 * socket end for the caller to hand over and close; -EPERM for a file
 * without a poll, as epoll_ctl gives for one. */
int64_t level_watch(const std::shared_ptr<machine_files::open_file> &f,
		    uint32_t events, int *fd);
/* The watch of that number on file f: 0, or -ENOENT. */
int level_check(const machine_files::open_file &f, uint64_t number);
int level_set(const machine_files::open_file &f, uint64_t number,
	      uint32_t events);
int level_end(const machine_files::open_file &f, uint64_t number);

/* The file is released: its watches end. */
void file_gone(const machine_files::open_file &f);

} /* namespace poll_watches */

#endif /* SIM_PRELOAD_POLL_WATCHES_H */
