/*
 * What the machine and the processes that join it say to each other.
 *
 * A process talks to the machine over a Unix socket of type
 * SOCK_SEQPACKET: every message is one packet, so no message needs a
 * length of its own, and a descriptor travels beside the packet that
 * names it (SCM_RIGHTS).  A process asks, the machine answers; while it
 * runs a call the machine may ask the process for bytes of its memory
 * outside what the call brought with it (MEM_READ, MEM_WRITE), and the
 * process answers those before the call's own answer comes.
 *
 * Every field has a fixed width, so that a 32-bit program can join a
 * 64-bit machine and the other way round.
 */
#ifndef SIM_PRELOAD_WIRE_H
#define SIM_PRELOAD_WIRE_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace wire
{

/* A machine answers a hello of another protocol with EPROTO. */
inline constexpr uint32_t protocol = 1;

/* The largest packet either side sends. */
inline constexpr size_t max_packet = 192 * 1024;
/* The most bytes of the caller's memory that travel with one call; a copy
 * beyond them costs a round trip of its own. */
inline constexpr size_t max_window = 128 * 1024;
/* An ioctl brings at least this much of its record along: commands whose
 * size field understates the record still need one round trip. */
inline constexpr size_t ioctl_window = 256;
/* The protection block: a range inside one is all readable or not at
 * all (the copies' own unit). */
inline constexpr uintptr_t block = 4096;

enum op : uint32_t {
	OP_HELLO = 1,
	OP_OPEN,     /* open_request: open_reply and the descriptor */
	OP_IOCTL,    /* call_request: call_reply */
	OP_LSEEK,    /* call_request: call_reply */
	OP_PREAD,    /* call_request: call_reply */
	OP_PWRITE,   /* call_request: call_reply */
	OP_SIM_LINE, /* sim_request: sim_reply, in pieces */
	OP_UNREAD,   /* call_request: how many bytes wait (for a seek) */
	OP_WRITE,    /* call_request: call_reply */
	/* call_request: call_reply; a read at the file's position once a
	 * socket's content has ended and the file was sought (0 before). */
	OP_READ,

	/* Memory maps of a node's driver memory. */
	OP_MMAP = 48,	/* mmap_request: mmap_reply, and the memory's
			 * descriptor when the area is mapped */
	OP_MUNMAP,	/* munmap_request: call_reply */
	OP_MAPS_FORKED, /* maps_forked: call_reply */
	/* Waiting on a file's poll, numbered apart from the calls above.
	 * OP_POLL: call_request with the events in cmd and count 1 for a
	 * watch; call_reply with the driver's mask and, for a watch, the
	 * read end of a pipe beside it, which gets the mask (an int32_t)
	 * after each wake-up of the file's queues that leaves one of the
	 * events in it (the watch ends when every copy of the end is
	 * closed).  A file without a poll gets no descriptor. */
	OP_POLL = 40,
	/* call_request with epoll's events in cmd: call_reply with the
	 * watch's number (or -EPERM for a file without a poll) and one end
	 * of a socket pair beside it, which the machine keeps readable
	 * and writable as the driver's mask is (level_watch below). */
	OP_EPOLL_WATCH,
	/* call_request with the watch's number in arg: OP_EPOLL_LEVEL sets
	 * the descriptor's state from the driver's mask now, OP_EPOLL_SET
	 * changes the events (in cmd), OP_EPOLL_END ends the watch. */
	OP_EPOLL_LEVEL,
	OP_EPOLL_SET,
	OP_EPOLL_END,
	/* Asynchronous notice, call_request: call_reply.  OP_FASYNC sets
	 * O_ASYNC (arg 1) or clears it (0) through the driver's fasync, or
	 * asks for it (arg ~0: 1 or 0).  OP_FOWN names the owner (cmd 0:
	 * arg the process, a group when negative) or its signal (cmd 1). */
	OP_FASYNC,
	OP_FOWN,
	/* From a program while its own call runs: a signal's handler ran
	 * on the calling thread (signal_note; no answer).  The call's task
	 * has a signal pending; a note that finds no call running is
	 * dropped. */
	OP_SIGNAL = 56,

	/* From the machine in the middle of a call. */
	OP_MEM_READ = 64, /* mem_request: mem_reply and the bytes */
	OP_MEM_WRITE,	  /* mem_request and the bytes: mem_reply */

	/* Answers. */
	OP_REPLY = 128,
	OP_MEM_REPLY,
};

/* Who joins: a program's process, the simulator, a launcher that
 * watches the machine (and says nothing), the filter's supervisor (which
 * calls for the processes it serves, not for itself). */
enum role : uint32_t {
	ROLE_PROGRAM = 1,
	ROLE_SIMULATOR,
	ROLE_WATCHER,
	ROLE_SUPERVISOR
};

struct header {
	uint32_t op;
	uint32_t pad;
};

struct hello {
	header h;
	uint32_t protocol;
	uint32_t role;
};

struct hello_reply {
	header h;
	int32_t result; /* 0, or a negative error number */
	uint32_t pad;
};

/* The path follows, with its terminating null. */
struct open_request {
	header h;
	int32_t flags;
	uint32_t mode;
};

struct open_reply {
	header h;
	int32_t result; /* 0 with a descriptor, or a negative error number */
	uint32_t node;
	/* The driver's open oopsed: the caller ends as the kernel ends the
	 * task (call_reply's oopsed). */
	uint32_t oopsed;
};

/* Per protection block of a window. */
enum block_flags : uint8_t {
	BLOCK_READABLE = 1,
	BLOCK_WRITABLE = 2,
	/* Whether it takes a write was not asked: the machine asks. */
	BLOCK_WRITE_UNKNOWN = 4,
};

/* A call on an open file: the file is the one whose descriptor has this
 * identity (st_dev, st_ino) in the caller.  After it: one flag byte per
 * protection block that the window touches, then the window's bytes
 * (those of unreadable blocks zero). */
struct call_request {
	header h;
	uint64_t dev, ino;
	uint64_t arg;	 /* ioctl: the argument; pread, pwrite: the buffer */
	int64_t offset;	 /* lseek, pread, pwrite */
	uint64_t count;	 /* pread, pwrite */
	uint32_t cmd;	 /* ioctl */
	int32_t whence;	 /* lseek */
	uint32_t unread; /* lseek: bytes waiting in the caller's descriptor */
	uint32_t window_len;
	uint64_t window_addr;
};

/* After it: `writes` records of memory the call wrote, each followed by
 * its bytes. */
struct call_reply {
	header h;
	int64_t result; /* 0 or more, or a negative error number */
	uint32_t writes;
	/* lseek on a socket: a first answer asks how many bytes wait in
	 * the caller's descriptor (OP_UNREAD with unread), and the final
	 * one says how many of them the caller drops. */
	uint32_t ask_unread;
	uint32_t discard;
	/* The call oopsed in the module: the caller ends as the kernel ends
	 * a task that oopses. */
	uint32_t oopsed;
};

struct write_record {
	uint64_t addr;
	uint32_t len;
	uint32_t pad;
};

/* OP_SIGNAL: the signal's number, or 0 when the program cannot tell
 * which (its wait saw only that a handler ran): a driver cannot tell
 * signals apart either, and SIGKILL is told by the connection's end. */
struct signal_note {
	header h;
	int32_t sig;
	uint32_t pad;
};

/* What an interrupted wait in a driver answers: the program's call is
 * restarted or fails with EINTR, as its signal's handler asks. */
inline constexpr int64_t restart_sys = 512;	/* ERESTARTSYS */
inline constexpr int64_t restart_no_intr = 513; /* ERESTARTNOINTR */
inline constexpr int64_t restart_no_hand = 514; /* ERESTARTNOHAND */
inline constexpr int64_t restart_block = 516;	/* ERESTART_RESTARTBLOCK */

/* MEM_READ: len bytes at addr.  MEM_WRITE: the bytes follow. */
struct mem_request {
	header h;
	uint64_t addr;
	uint64_t len;
};

/* After a MEM_READ's reply: the bytes copied (len - not_copied). */
struct mem_reply {
	header h;
	uint64_t not_copied;
};

/* After it: where (a script's "file:line", or empty), a null, the
 * line. */
struct sim_request {
	header h;
	uint32_t echo;
	uint32_t pad;
};

/* After it: out_len bytes of standard output, then err_len of standard
 * error.  more: another piece follows. */
struct sim_reply {
	header h;
	int32_t ok;
	int32_t quit;
	uint32_t more;
	uint32_t out_len;
	uint32_t err_len;
	uint32_t pad;
};

/* mmap of the file with this identity: the area [addr, addr + length)
 * that the process has set aside, of the file's pages from pgoff on.
 * prot and flags are the program's (PROT_*, MAP_SHARED or MAP_PRIVATE). */
struct mmap_request {
	header h;
	uint64_t dev, ino;
	uint64_t addr;
	uint64_t length;
	uint64_t pgoff;
	int32_t prot;
	int32_t flags;
};

/* After it: `pieces` records, in order, of the area's pages that the
 * driver mapped; the process maps each from the descriptor beside the
 * answer.  A piece that no memory of the machine's backs has offset
 * -1: the machine refuses the mapping (ENXIO) before it answers so. */
struct mmap_reply {
	header h;
	int64_t result; /* 0, or a negative error number */
	uint32_t pieces;
	uint32_t oopsed; /* as call_reply's */
};

struct mmap_piece {
	uint64_t addr;
	uint64_t len;
	int64_t offset; /* in the memory's descriptor */
};

/* The process unmapped [addr, addr + length), where it had areas of the
 * machine's files. */
struct munmap_request {
	header h;
	uint64_t addr;
	uint64_t length;
};

/* A forked child (the sender) has its parent's areas as well. */
struct maps_forked {
	header h;
	uint32_t parent;
	uint32_t pad;
};

/* ---- Sending and receiving ---------------------------------------------- */

/* One packet, with a descriptor beside it when fd >= 0.  The whole packet
 * or -1 with errno; a closed peer is EPIPE, never SIGPIPE. */
ssize_t send_packet(int sock, const void *data, size_t len, int fd = -1);
/* Two pieces sent as one packet. */
ssize_t send_packet2(int sock, const void *a, size_t alen, const void *b,
		     size_t blen, int fd = -1);

/* One packet into buf: its length, 0 when the peer has gone, -1 with
 * errno (EMSGSIZE for a packet larger than cap).  A descriptor beside it
 * goes to *fd (with O_CLOEXEC when cloexec is set), or is closed when fd
 * is null; *fd is -1 when none came, -2 when one came that the receiver
 * could not take (it has as many as its limit allows). */
ssize_t recv_packet(int sock, void *buf, size_t cap, int *fd = nullptr,
		    bool cloexec = true);

/* ---- Joining ------------------------------------------------------------ */

/* How long a machine has to take a connection and answer its hello: one
 * that is stopped (a terminal's Ctrl-Z, a debugger) is told apart from a
 * busy one by this alone.  A call already made waits without limit, as
 * on a stopped kernel. */
inline constexpr int hello_timeout_ms = 5000;

/* A connection to the machine whose socket is at path, its hello said in
 * role: the socket (close-on-exec), placed at min_fd or above when it can
 * be (0: wherever the system puts it), or -1 with errno: ENOENT or
 * ECONNREFUSED when no machine runs there, ETIMEDOUT when it did not
 * answer in time, EACCES when the machine is another user's (its
 * SO_PEERCRED), EPROTO when it refused the hello, EMFILE at the limit.
 * Allocates nothing: a signal handler may join. */
int join(const char *path, uint32_t role, int min_fd = 0);

/* The number of protection blocks that [addr, addr + len) touches. */
inline size_t blocks_in(uint64_t addr, uint64_t len)
{
	if (len == 0)
		return 0;
	return (size_t)(((addr + len - 1) / block) - (addr / block) + 1);
}

} /* namespace wire */

#endif /* SIM_PRELOAD_WIRE_H */
