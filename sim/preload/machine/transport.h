/*
 * How a process's descriptor of one of the machine's open files carries
 * its bytes: a real descriptor of the system's, one end of a pipe or a
 * socket whose other end the machine keeps.  The kind follows the open's
 * access mode, so that the system itself answers a read of a write-only
 * descriptor and a write of a read-only one (EBADF), as the kernel does,
 * even for calls the preloaded library never sees:
 *
 *   O_RDONLY  fifo_transport: the read end of a named pipe.  The content
 *             goes in as the reader drains it; the last close is seen
 *             through inotify (the close of the pipe's last reader).
 *   O_WRONLY  packet_transport: the write end of a packet pipe, each
 *             write one packet and one write of the module's.  The last
 *             close is the end of the pipe's data.
 *   O_RDWR    stream_transport: a stream socket, the content one way and
 *             the writes the other; the last close is the end of the
 *             writes (or the reset of a socket closed with content
 *             unread).  Its sending side is shut at the content's end,
 *             so that a read finds the end; a seek after that makes
 *             reads the module's calls at the file's position, which
 *             every descriptor of the file shares.
 *
 * A transport is used with its file's lock held; it keeps no copy of the
 * process's descriptor (that would keep the file open).
 */
#ifndef SIM_PRELOAD_TRANSPORT_H
#define SIM_PRELOAD_TRANSPORT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace machine_files
{

/* What every transport of the machine's shares. */
struct transport_context {
	std::string dir;	      /* where named pipes are made */
	int epoll_fd = -1;	      /* the event thread's watch of the ends */
	int inotify_fd = -1;	      /* the watch of the named pipes' closes */
	std::atomic<unsigned> *fifos; /* names given to named pipes */
};

class transport
{
public:
	virtual ~transport() = default;

	/* The process's descriptor (which the caller closes once handed),
	 * or a negative error number; flags are the open's (O_NONBLOCK). */
	virtual int make(int flags) = 0;
	/* The event thread hears of the machine's ends from now on, as the
	 * file id (edge-triggered: each event is taken to EAGAIN). */
	virtual void watch(uint64_t id) = 0;
	/* The inotify watch whose close event is the last close, or -1. */
	virtual int close_watch() const { return -1; }

	/* Whether the descriptor reads the module's content. */
	virtual bool carries_content() const { return true; }
	/* Whether reads are the module's calls now, at the file's own
	 * position, rather than content in the descriptor: a descriptor
	 * that takes no more content after a seek. */
	virtual bool reads_by_call() const { return false; }
	/* Whether content may still go in. */
	virtual bool feeding() const = 0;
	/* Puts bytes in: how many went in, 0 when the descriptor is full (it
	 * is fed again when the reader drains it), -1 when no reader is
	 * left. */
	virtual long feed(const char *bytes, size_t len) = 0;
	/* No more content: the reader finds the end once it has read what
	 * is there. */
	virtual void end_feed() = 0;

	/* Hands what the processes wrote into the descriptor to take, each
	 * piece in order.  False when every descriptor of it is closed (the
	 * last close). */
	virtual bool
	take_writes(const std::function<void(const char *, size_t)> &take) = 0;

	/* Whether only the process can tell what waits unread: it is
	 * asked with no lock held, the content paused meanwhile. */
	virtual bool unread_by_process() const { return false; }
	/* How many bytes of content wait in the descriptor, unread; unread
	 * gives the process's answer, where only it can tell (false: it is
	 * gone).  False when it cannot be known. */
	virtual bool pending(const std::function<bool(uint32_t *)> &unread,
			     int64_t *bytes) = 0;
	/* The content starts again at a new position, pending the bytes
	 * that waited: *discard is how many of them the process drops.
	 * False when no more content can go in. */
	virtual bool restart(int64_t pending, uint32_t *discard) = 0;

	/* The machine's ends, closed: the file is released. */
	virtual void close_ends() = 0;
};

std::unique_ptr<transport> fifo_transport(const transport_context &ctx);
std::unique_ptr<transport> packet_transport(const transport_context &ctx);
std::unique_ptr<transport> stream_transport(const transport_context &ctx);

/* Helpers the transports share. */
void set_nonblocking(int fd, bool on);
void watch_end(const transport_context &ctx, int fd, uint32_t events,
	       uint64_t id);
/* What waits in each of the machine's ends, handed to take in order; an
 * end whose every descriptor is closed is closed and dropped (and *feed
 * made -1 if it was that end).  False when no end is left. */
bool take_from_ends(std::vector<int> &ends, int *feed,
		    const std::function<void(const char *, size_t)> &take);

} /* namespace machine_files */

#endif /* SIM_PRELOAD_TRANSPORT_H */
