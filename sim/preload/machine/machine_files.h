/*
 * The open files of the machine's processes.
 *
 * An open gives the process a real descriptor of the system's, one end of
 * a pipe or socket whose other end the machine keeps (transport.h), so
 * that dup, fork, exec, close_range, poll and closing act on it as the
 * kernel makes them act.
 *
 * The content of a readable proc file is made at open: the machine reads
 * the module's file from its start as far as the descriptor takes it,
 * and further as the reader drains it.  A device's reads are the
 * driver's at the process's calls (OP_READ), which may sleep there: its
 * descriptor carries no content.  What a process writes into the
 * descriptor reaches the module in order, before any call the process
 * makes on the file after the write.  The machine keeps no copy of a
 * process's descriptor (it would keep the file open).
 *
 * One thread of the machine's watches every file's end (epoll): the
 * writes that arrive, the room the content finds, the last close.  A
 * file is released (the module's release runs) when its last descriptor
 * is closed and the last call running on it has ended.
 *
 * Lock order: a file's seek lock, the close watch's lock, then the
 * registry's, then a file's, then the table's.
 */
#ifndef SIM_PRELOAD_MACHINE_FILES_H
#define SIM_PRELOAD_MACHINE_FILES_H

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node_table.h"
#include "platform/thread_safety.h"
#include "transport.h"

namespace machine_files
{

/* The process that opened a file, as an oops in its release names it. */
struct opener {
	int pid;
	char name[16]; /* as the task's comm */
	/* When it started (its /proc stat's start time), so that a pid
	 * taken since by another process is not taken for it. */
	uint64_t start;
};

/* A process's start time, or 0 when it is gone. */
uint64_t process_start(int pid);

/* The calling thread's signal mask, read at its first use.  A call run
 * for a process saves no mask at its resume point (that would be a
 * system call in every call): an oops jumps back out of its handler with
 * the fault's signal still blocked, and the call's thread is given this
 * back.  Read before the call, not after the oops. */
const sigset_t &thread_signal_mask();

struct open_file {
	open_file(int kit_fd, unsigned node, int flags, const opener &by);
	/* The module's release.  An oops in it ends the process that
	 * opened the file, if it still runs (the machine learns of the last
	 * close after the close returned, so it cannot end the process in
	 * its close as the kernel does), and the machine goes on. */
	~open_file();
	open_file(const open_file &) = delete;
	open_file &operator=(const open_file &) = delete;

	const int kit_fd;
	const unsigned node;
	const int flags;
	const opener by;
	/* The registry's name for it, which the event thread is told. */
	uint64_t id = 0;
	/* The identity of the process's descriptor, in the table. */
	uint64_t dev = 0, ino = 0;
	node_table::writer *table = nullptr;
	/* The inotify watch whose close is the last close, or -1. */
	int watch = -1;

	/* Held by a seek throughout, so that seeks take turns while the
	 * file's lock is free for the event thread and the calls even when
	 * the seek waits for the process (one that is stopped). */
	kx::host_mutex seek_lock ACQUIRED_BEFORE(lock);
	kx::host_mutex lock;
	/* A seek waits for the process's answer: no content goes in. */
	bool paused GUARDED_BY(lock) = false;
	/* How the process's descriptor carries the bytes. */
	std::unique_ptr<transport> how PT_GUARDED_BY(lock);
	/* Content made and not yet in the descriptor. */
	std::string content GUARDED_BY(lock);
	size_t content_at GUARDED_BY(lock) = 0;
	/* The module's read said end (or failed): no more to make. */
	bool content_end GUARDED_BY(lock) = false;
	/* The module's position after the content made so far. */
	int64_t made_to GUARDED_BY(lock) = 0;

	/* Every process's descriptor is closed. */
	std::atomic<bool> gone{ false };
	/* Reads are the module's calls at kit_fd's position: a device's
	 * from its open, a file's once a seek made them so (the transport's
	 * reads_by_call). */
	std::atomic<bool> reads_by_call{ false };
};

class registry
{
public:
	/* Files made in dir; their identities go to table. */
	bool start(const std::string &dir, node_table::writer &table,
		   std::string &error);

	/* The module's file kit_fd, opened with flags for a process: the
	 * descriptor to hand it (which the caller closes once handed), or
	 * a negative error number, kit_fd closed. */
	int attach(int kit_fd, unsigned node, int flags, const opener &by)
		EXCLUDES(lock_);

	/* The writes that reached the file's descriptor go to the module,
	 * each as one write, in order, before a call of the process's runs.
	 * Whoever finds the last close releases the file: the close takes
	 * the end out of the event thread's watch, which then never hears
	 * of it. */
	void take_writes(const std::shared_ptr<open_file> &f)
		EXCLUDES(lock_, f->lock);

	/* The file whose descriptor has this identity, or null. */
	std::shared_ptr<open_file> find(uint64_t dev, uint64_t ino)
		EXCLUDES(lock_);

	/* lseek for a process.  unread asks, for a socket, how many bytes
	 * wait in the process's descriptor while the machine feeds no more
	 * (false: the process is gone), and discard tells it how many of
	 * them to drop after the seek.  A socket whose sending side was shut
	 * at the end takes no more content: its reads are then the module's
	 * at the file's position (read_at_end). */
	int64_t seek(const std::shared_ptr<open_file> &f, int64_t offset,
		     int whence, const std::function<bool(uint32_t *)> &unread,
		     uint32_t *discard) EXCLUDES(lock_, f->seek_lock, f->lock);

	/* A read of a process's device, or one that found the end of its
	 * descriptor: the module's read at the file's position for a
	 * device or once a seek made reads the module's calls, else 0 (the
	 * end).  Run with the user's window installed. */
	long read_at_end(const std::shared_ptr<open_file> &f, void *buf,
			 unsigned long count) EXCLUDES(lock_, f->lock);

	/* Files not yet released. */
	size_t count();

	/* Before the machine ends: what processes wrote reaches the module,
	 * and the files whose descriptors are all closed are released (the
	 * end waits for their last release, one second at most), as a
	 * kernel finishes the work of processes that exited. */
	void quiesce() EXCLUDES(lock_);

private:
	void run_events();
	void take_closes() EXCLUDES(lock_, inotify_lock_);
	void on_event(uint64_t id, uint32_t events) EXCLUDES(lock_);
	int64_t seek_locked(open_file &f, int64_t offset, int whence,
			    bool asked, uint32_t unread, uint32_t *discard)
		REQUIRES(f.seek_lock, f.lock);
	void release(const std::shared_ptr<open_file> &f) EXCLUDES(lock_);

	node_table::writer *table_ = nullptr;
	std::atomic<unsigned> fifos_{ 0 };
	transport_context ctx_;
	kx::host_mutex inotify_lock_ ACQUIRED_BEFORE(lock_);

	kx::host_mutex lock_;
	std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<open_file>>
		files_ GUARDED_BY(lock_);
	std::map<uint64_t, std::shared_ptr<open_file>> by_id_ GUARDED_BY(lock_);
	std::map<int, std::weak_ptr<open_file>> watches_ GUARDED_BY(lock_);
	uint64_t next_id_ GUARDED_BY(lock_) = 1;
};

} /* namespace machine_files */

#endif /* SIM_PRELOAD_MACHINE_FILES_H */
