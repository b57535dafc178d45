/*
 * The machine's files: the misc devices and proc entries registered, the
 * calling process's descriptor table, and the system calls on them that
 * the host kit passes on (files.cpp; misc_device.cpp and proc_fs.cpp
 * register the nodes).
 *
 * Internal to the platform layer: not installed.
 */
#ifndef PLATFORM_KERNEL_FILES_H
#define PLATFORM_KERNEL_FILES_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/proc_fs.h"
#include "platform/thread_safety.h"

namespace kx
{

struct open_file;
struct map_request;
struct area_piece;

/* The most descriptors a process can have, as the kernel's nr_open; the
 * process's open-file limit (RLIMIT_NOFILE) sets how many it may have. */
const unsigned fd_table_max = 1u << 20;

/* A registered misc device and what its node in /dev carries. */
struct misc_node {
	struct miscdevice *misc;
	bool dynamic; /* its minor was given by misc_register */
	unsigned long ino;
	struct timespec made;
	uid_t uid; /* the nodes' owner when it was registered */
	gid_t gid;
	/* "/dev/NAME" as registered: a reset tells the watcher of it even
	 * when its registrar is gone without deregistering. */
	std::string path;
};

/* Told of each node registered or removed ("/dev/NAME", "/proc/PATH"),
 * after the change, in the thread that made it, with no lock held. */
using node_watch_fn = void (*)(const char *path, int added);

/* A proc entry with the path its name points into.  Files opened on it
 * share it, so that it outlives its removal while they are open. */
struct proc_node {
	struct proc_dir_entry pde;
	std::string path;
	struct timespec made;
	std::atomic<bool> removed{ false };
	bool kernel = false; /* the kernel's own, kept by resets */
};

/* Devices, proc entries and the descriptor table.  A number is taken in
 * the bitmap open_fds before its file is opened and freed when the
 * descriptor closes; full_fds_bits has a bit for every word of open_fds
 * whose 64 numbers are all taken, so the lowest free number is found in a
 * few words however many are open. */
struct files_state {
	files_state();
	~files_state();
	host_mutex lock;
	/* Signalled when a file is released or its descriptor installed. */
	std::condition_variable changed;
	std::vector<misc_node> misc GUARDED_BY(lock);
	std::vector<std::shared_ptr<proc_node>> proc GUARDED_BY(lock);
	std::vector<open_file *> fds GUARDED_BY(lock);
	std::vector<uint64_t> open_fds GUARDED_BY(lock);
	std::vector<uint64_t> full_fds_bits GUARDED_BY(lock);
	int installed GUARDED_BY(lock) = 0; /* descriptors in fds */
	/* Open files, closed or not, not yet released. */
	int files GUARDED_BY(lock) = 0;
	/* Dynamic misc minors given: bit i for minor 63 - i. */
	uint64_t misc_minors GUARDED_BY(lock) = 0;
	unsigned long next_dev_ino GUARDED_BY(lock) = 0;
	/* The calling process's ids, checked against a node's mode. */
	uid_t fsuid GUARDED_BY(lock) = 0;
	gid_t fsgid GUARDED_BY(lock) = 0;
	/* Who owns the nodes registered from now on: root, unless the kit's
	 * user (a machine serving its user's programs) says otherwise.
	 * Resets keep it, as they keep the watcher. */
	uid_t node_uid GUARDED_BY(lock) = 0;
	gid_t node_gid GUARDED_BY(lock) = 0;
	std::atomic<node_watch_fn> node_watch{ nullptr };
	/* Whether a sequence's next that left the position was reported:
	 * once per boot, which a reset is. */
	std::atomic<bool> seq_next_reported{ false };
};

/* Adds the kernel's own proc entries that are missing (proc_lists.h),
 * made at the given time: their paths ("/proc/interrupts"), for the
 * watcher. */
std::vector<std::string> add_kernel_proc_entries_locked(struct files_state &fs,
							struct timespec made)
	REQUIRES(fs.lock);

/* The system calls, with the kernel's results. */
int do_sys_open(const char *path, int flags);
int sys_close(int fd);
long sys_read(int fd, char __user *buf, size_t count);
long sys_write(int fd, const char __user *buf, size_t count);
long sys_ioctl(int fd, unsigned int cmd, unsigned long arg);
loff_t sys_lseek(int fd, loff_t offset, int whence);
long sys_pread64(int fd, char __user *buf, size_t count, loff_t pos);
long sys_pwrite64(int fd, const char __user *buf, size_t count, loff_t pos);
/* The file's poll mask (DEFAULT_POLLMASK without a poll operation), or
 * -EBADF. */
int sys_poll_mask(int fd);
/* A watch of the file's poll: the driver's poll runs with a table that
 * puts an entry on each queue it names, and every wake-up of one of them
 * calls wake(arg), in the waker's thread, under the queue's lock (so it
 * must only note the wake-up).  The mask, *out the watch (null on an
 * error, and for a file without a poll, which never wakes), or -EBADF.
 * With events, the watch is a program's wait for them, counted as a
 * program's task asleep while the mask has none of them (virtual time
 * moves on meanwhile) and woken from the wake-up that ends it.
 * poll_watch_mask asks the mask again without adding entries;
 * poll_watch_end takes the entries off (no call of wake after it) and
 * drops the watch's reference to the file. */
struct poll_watch;
using poll_wake_fn = void (*)(void *arg);
int sys_poll_watch(int fd, int events, poll_wake_fn wake, void *arg,
		   struct poll_watch **out);
int poll_watch_mask(struct poll_watch *w);
void poll_watch_end(struct poll_watch *w);
/* poll(2) on one file: sleeps until the mask has one of events (or
 * POLLERR, POLLHUP), for at most timeout_ms (negative: no limit).  The
 * events found, 0 when the time ran out, -EINTR for a signal, -EBADF. */
int sys_poll_wait(int fd, int events, long timeout_ms);
/* F_SETFL's change of O_ASYNC (on 1 or 0), through the file's fasync:
 * 0 or its error; on -1 asks whether it is set (1 or 0).  -EBADF. */
int sys_fasync(int fd, int on);
/* F_SETOWN (signal false: a process, a group when negative, 0 none) or
 * F_SETSIG (signal true: 0 for SIGIO): 0, -EINVAL, -EBADF. */
int sys_fown(int fd, bool signal, int value);
/* The file's mmap on the area r asks for (memory_maps.h): 0 or the
 * error; *pfn the first page's frame as the driver mapped it, ~0 for
 * none, and *pieces what lies behind the pages. */
int sys_mmap(int fd, const struct map_request &r,
	     std::vector<struct area_piece> *pieces, unsigned long *pfn);

/* What stat reports of a node. */
struct kstat {
	unsigned long ino;
	dev_t dev;
	umode_t mode;
	unsigned int nlink;
	uid_t uid;
	gid_t gid;
	dev_t rdev;
	loff_t size;
	struct timespec atime;
	struct timespec mtime;
	struct timespec ctime;
	unsigned long blksize;
	unsigned long long blocks;
};
/* A descriptor's node (O_PATH ones too), or a path's without opening it. */
int vfs_fstat(int fd, struct kstat *stat);
int vfs_stat(const char *path, struct kstat *stat);

/* The paths of the nodes registered now: the misc devices in the order of
 * their registration, then the proc entries in the order of their
 * creation.  False past the last. */
unsigned node_count();
bool node_path(unsigned index, std::string *path);

/* The ids of the calling process from now on, until a reset (root). */
void set_current_ids(uid_t uid, gid_t gid);
/* The owner of the nodes registered from now on. */
void set_node_owner(uid_t uid, gid_t gid);
/* The watcher of registrations from now on (null: none). */
void node_watch(node_watch_fn fn);
/* Tells the watcher of a node registered or removed; no lock held. */
void node_changed(const std::string &path, bool added);

/* Closes every descriptor and waits until every file is released, those
 * that calls on other threads still hold included. */
void close_all_files();
/* Whether the calling thread is inside a file's open, release or a call
 * on a descriptor. */
bool in_file_call();

/* The time a node is made at, by the machine's time of day. */
struct timespec node_time_now();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_FILES_H */
