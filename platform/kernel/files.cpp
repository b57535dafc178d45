/*
 * The calling process's open files and the system calls on them, each
 * reaching the file's operation as the kernel's would: the descriptor
 * table (alloc_fd, fd_install, files_lookup_fd, put_unused_fd, close),
 * open with its flags and the permission check of the node's mode, and
 * read, write, ioctl, llseek, pread, pwrite and stat.
 *
 * Lock order: the module lock (module_state::lock, which the module's
 * start and stop hold and which an open takes first), then the files lock
 * (files_state::lock), then the module's references lock.  A file's
 * position lock comes before any lock its operations take (a sequence
 * file's own).  No file operation runs with the module or the files lock
 * held.
 *
 * An open file is reference counted (f_count): the table holds one
 * reference and every call on the descriptor another while it runs
 * (fdget, fdput).  A close takes the file out of the table at once, so
 * later calls on the number fail with -9, and whoever drops the last
 * reference (fput) runs the release, as the last close of a file does.
 */
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "asm/uaccess.h"
#include "linux/errno.h"
#include "linux/fs.h"
#include "linux/jiffies.h"
#include "linux/mm.h"
#include "linux/poll.h"
#include "linux/sched.h"
#include "linux/time.h"
#include "linux/wait.h"
#include "platform/kernel/memory_maps.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"
#include "platform/node_permission.h"

namespace kx
{

struct open_file {
	struct inode inode = {};
	struct file file = {};
	std::atomic<long> count{ 1 };
	bool opened = false; /* the open operation ran and succeeded */
	/* What i_pde points into, kept while the file is (PDE() stays good
	 * after the entry's removal; calls then give -EIO). */
	std::shared_ptr<proc_node> pde;
	/* Guards f_pos.  A regular file's read, write or seek holds it
	 * throughout, so that calls sharing the file take turns at the
	 * position (as later kernels do); a device's only while it reads the
	 * position and writes it back, as the kernel of this era does. */
	std::mutex pos_lock;
};

namespace
{

/* A table's bitmaps grow by whole words of full_fds_bits, 4096 numbers. */
const unsigned fd_table_step = 64 * 64;

/* What an open asks permission for (the kernel's MAY_ bits). */
const int may_write = NODE_MAY_WRITE;
const int may_read = NODE_MAY_READ;

/* Flags open knows; others are dropped, as later kernels drop them. */
const int valid_open_flags = O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC |
			     O_APPEND | O_NONBLOCK | O_DSYNC | FASYNC |
			     O_DIRECT | O_LARGEFILE | O_DIRECTORY | O_NOFOLLOW |
			     O_NOATIME | O_CLOEXEC | O_SYNC | O_PATH;

/* The file systems the nodes live on, as stat reports them. */
const dev_t proc_fs_dev = MKDEV(0, 3);
const dev_t dev_fs_dev = MKDEV(0, 5);
const unsigned long proc_fs_blksize = 1024;
const unsigned long dev_fs_blksize = 4096;

/* The ioctls every file answers before its own operation sees them. */
const unsigned int fionbio = 0x5421;
const unsigned int fionclex = 0x5450;
const unsigned int fioclex = 0x5451;
const unsigned int fioasync = 0x5452;
const unsigned int fioqsize = 0x5460;

/* Open, release and calls on a descriptor that the thread is inside. */
thread_local int calls_in_progress;

/* The thread is inside a file's operation for as long as one lives. */
class file_call
{
public:
	file_call() { calls_in_progress++; }
	/* The call returns to its program: the signals sent meanwhile are
	 * delivered (the program's handlers run there). */
	~file_call()
	{
		if (--calls_in_progress == 0)
			deliver_signals();
	}
	file_call(const file_call &) = delete;
	file_call &operator=(const file_call &) = delete;
};

/* An operation table without operations: an O_PATH file's. */
const struct file_operations empty_fops = {};

/* How many descriptors the process may have. */
unsigned descriptor_limit()
{
	struct rlimit rl;
	if (getrlimit(RLIMIT_NOFILE, &rl) != 0 ||
	    rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > fd_table_max)
		return fd_table_max;
	return (unsigned)rl.rlim_cur;
}

void expand_files_locked(struct files_state &fs) REQUIRES(fs.lock)
{
	size_t numbers = fs.fds.size() + fd_table_step;
	fs.fds.resize(numbers, nullptr);
	fs.open_fds.resize(numbers / 64, 0);
	fs.full_fds_bits.resize(numbers / 64 / 64, 0);
}

/* Takes the lowest free number; -EMFILE when the process has as many as
 * it may. */
int alloc_fd_locked(struct files_state &fs) REQUIRES(fs.lock)
{
	const unsigned limit = descriptor_limit();
	for (;;) {
		for (size_t w = 0; w < fs.full_fds_bits.size(); w++) {
			if (fs.full_fds_bits[w] == ~(uint64_t)0)
				continue;
			size_t word = w * 64 + (size_t)__builtin_ctzll(
						       ~fs.full_fds_bits[w]);
			unsigned fd = (unsigned)(word * 64 +
						 (size_t)__builtin_ctzll(
							 ~fs.open_fds[word]));
			if (fd >= limit)
				return -EMFILE;
			fs.open_fds[word] |= (uint64_t)1 << (fd % 64);
			if (fs.open_fds[word] == ~(uint64_t)0)
				fs.full_fds_bits[w] |= (uint64_t)1
						       << (word % 64);
			return (int)fd;
		}
		if (fs.fds.size() >= fd_table_max || fs.fds.size() >= limit)
			return -EMFILE;
		expand_files_locked(fs);
	}
}

/* Frees a number taken by alloc_fd_locked. */
void put_unused_fd_locked(struct files_state &fs, int fd) REQUIRES(fs.lock)
{
	const size_t word = (size_t)fd / 64;
	fs.open_fds[word] &= ~((uint64_t)1 << (fd % 64));
	fs.full_fds_bits[word / 64] &= ~((uint64_t)1 << (word % 64));
}

void fd_install_locked(struct files_state &fs, int fd, open_file *of)
	REQUIRES(fs.lock)
{
	fs.fds[(unsigned)fd] = of;
	fs.installed++;
}

/* The file a descriptor holds, or null. */
open_file *files_lookup_fd_locked(struct files_state &fs, int fd)
	REQUIRES(fs.lock)
{
	return (unsigned)fd < fs.fds.size() ? fs.fds[(unsigned)fd] : nullptr;
}

/* The last reference is gone: runs the release and lets the module go.
 * No lock held, since releases run driver code. */
void release_file(struct files_state &fs, open_file *of) EXCLUDES(fs.lock)
{
	const struct file_operations *fops = of->file.f_op;
	/* Off the driver's list before the release, as the last close
	 * takes it off. */
	if (of->opened && fops->fasync &&
	    (__atomic_load_n(&of->file.f_flags, __ATOMIC_RELAXED) & FASYNC)) {
		file_call in_call;
		kx::trace_call("driver", "fasync", "fd", -1, "on", 0,
			       [&] { return fops->fasync(-1, &of->file, 0); });
	}
	if (of->opened && fops->release) {
		file_call in_call;
		kx::trace_call("driver", "release", "", 0, "", 0, [&] {
			return fops->release(&of->inode, &of->file);
		});
	}
	module_put(fops->owner);
	delete of;
	{
		host_lock hold(fs.lock);
		fs.files--;
	}
	fs.changed.notify_all();
}

void fput(struct files_state &fs, open_file *of) EXCLUDES(fs.lock)
{
	if (of->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
		release_file(fs, of);
}

/* A descriptor's file with a reference held for one call (null: no such
 * descriptor).  fdget refuses O_PATH files, which can only be closed and
 * stat'ed; fdget_raw takes them too. */
struct fd {
	open_file *of;
};

struct fd fdget_mode(int fd, bool raw)
{
	struct files_state &fs = machine().files;
	host_lock hold(fs.lock);
	open_file *of = files_lookup_fd_locked(fs, fd);
	if (!of || (!raw && (of->file.f_mode & FMODE_PATH)))
		return { nullptr };
	of->count.fetch_add(1, std::memory_order_relaxed);
	return { of };
}

struct fd fdget(int fd)
{
	return fdget_mode(fd, false);
}

struct fd fdget_raw(int fd)
{
	return fdget_mode(fd, true);
}

void fdput(struct fd f)
{
	fput(machine().files, f.of);
}

/* Takes every file out of the table: the files whose last reference that
 * was, for the caller to release. */
std::vector<open_file *> close_files_locked(struct files_state &fs)
	REQUIRES(fs.lock)
{
	std::vector<open_file *> last;
	for (size_t fd = 0; fd < fs.fds.size(); fd++) {
		open_file *of = fs.fds[fd];
		if (!of)
			continue;
		fs.fds[fd] = nullptr;
		put_unused_fd_locked(fs, (int)fd);
		fs.installed--;
		if (of->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
			last.push_back(of);
	}
	return last;
}

/* What sits at a path: a misc device's node or a proc entry. */
struct node {
	const struct misc_node *misc = nullptr;
	std::shared_ptr<proc_node> proc;
};

bool lookup_node_locked(struct files_state &fs, const char *path,
			struct node *n) REQUIRES(fs.lock)
{
	static const char dev[] = "/dev/";
	static const char proc[] = "/proc/";

	if (strncmp(path, dev, sizeof(dev) - 1) == 0) {
		const char *name = path + sizeof(dev) - 1;
		for (const struct misc_node &m : fs.misc) {
			if (strcmp(m.misc->name, name) == 0) {
				n->misc = &m;
				return true;
			}
		}
		return false;
	}
	if (strncmp(path, proc, sizeof(proc) - 1) == 0) {
		const char *name = path + sizeof(proc) - 1;
		for (const std::shared_ptr<proc_node> &e : fs.proc) {
			if (e->path == name) {
				n->proc = e;
				return true;
			}
		}
	}
	return false;
}

/* The inode of a node as it stands now. */
void fill_inode_locked(struct files_state &fs, const struct node &n,
		       struct inode *inode) REQUIRES(fs.lock)
{
	(void)fs; /* the node is only stable under the lock */
	*inode = {};
	if (n.misc) {
		const struct miscdevice *misc = n.misc->misc;
		/* The device nodes' default mode is 0600, root's. */
		umode_t perm = misc->mode ? misc->mode : 0600;
		inode->i_mode = (umode_t)(S_IFCHR | (perm & S_IALLUGO));
		inode->i_nlink = 1;
		inode->i_rdev = MKDEV(MISC_MAJOR, misc->minor);
		inode->i_ino = n.misc->ino;
		inode->i_uid = n.misc->uid;
		inode->i_gid = n.misc->gid;
		inode->i_atime = inode->i_mtime = inode->i_ctime = n.misc->made;
		return;
	}
	const struct proc_dir_entry &pde = n.proc->pde;
	inode->i_mode = (umode_t)pde.mode;
	inode->i_nlink = pde.nlink;
	inode->i_uid = pde.uid;
	inode->i_gid = pde.gid;
	inode->i_size = pde.size;
	inode->i_ino = pde.low_ino;
	inode->i_atime = inode->i_mtime = inode->i_ctime = n.proc->made;
	inode->i_pde = &n.proc->pde;
}

bool is_root_locked(struct files_state &fs) REQUIRES(fs.lock)
{
	return fs.fsuid == 0;
}

/* The node's mode for the caller, by the rule the machine's clients
 * share. */
int generic_permission_locked(struct files_state &fs, const struct inode *inode,
			      int mask) REQUIRES(fs.lock)
{
	return node_permission(inode->i_mode, (uint32_t)inode->i_uid,
			       (uint32_t)inode->i_gid, (uint32_t)fs.fsuid,
			       (uint32_t)fs.fsgid, mask);
}

/* What an open's flags make of it. */
struct open_flags {
	int flags;    /* as the file keeps them, before f_flags drops some */
	int acc_mode; /* the permission it needs */
};

struct open_flags build_open_flags(int flags)
{
	/* Access modes 0, 1, 2 and 3 need read, write, both and both: 3
	 * opens a file for ioctls only, neither readable nor writable. */
	static const int acc_mode_of[] = { may_read, may_write,
					   may_read | may_write,
					   may_read | may_write };
	struct open_flags op;
	flags &= valid_open_flags;
	if (flags & O_PATH) {
		op.flags = flags & (O_DIRECTORY | O_NOFOLLOW | O_PATH);
		op.acc_mode = 0;
		return op;
	}
	op.flags = flags;
	op.acc_mode = acc_mode_of[flags & O_ACCMODE];
	/* Truncating writes, even in a file opened for reading. */
	if (flags & O_TRUNC)
		op.acc_mode |= may_write;
	return op;
}

/* What the file may be used for, from the access mode: 0 read, 1 write,
 * 2 both, 3 neither. */
fmode_t open_fmode(int flags)
{
	return (fmode_t)((flags + 1) & O_ACCMODE);
}

bool under(const char *path, const char *dir)
{
	return strncmp(path, dir, strlen(dir)) == 0;
}

/* Finds the node of an open and checks that the open may go on: 0 with
 * the node and its inode, or the open's error. */
int may_open_locked(struct files_state &fs, const char *path,
		    const struct open_flags &op, struct node *n,
		    struct inode *inode) REQUIRES(fs.lock)
{
	if (!lookup_node_locked(fs, path, n)) {
		/* Creating: the machine's /dev and /proc take no new
		 * files; nothing else is there to create one in. */
		if ((op.flags & O_CREAT) &&
		    (under(path, "/dev/") || under(path, "/proc/")))
			return -EACCES;
		return -ENOENT;
	}
	if ((op.flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
		return -EEXIST;
	if (op.flags & O_DIRECTORY)
		return -ENOTDIR;
	fill_inode_locked(fs, *n, inode);
	if (op.flags & O_PATH)
		return 0;
	int err = generic_permission_locked(fs, inode, op.acc_mode);
	if (err)
		return err;
	if ((op.flags & O_NOATIME) && fs.fsuid != inode->i_uid &&
	    !is_root_locked(fs))
		return -EPERM;
	/* An entry not yet given its operations cannot be opened. */
	if (n->proc && !n->proc->pde.proc_fops)
		return -ENXIO;
	return 0;
}

/* A proc file whose entry was removed answers -EIO from then on. */
bool entry_removed(const open_file *of)
{
	return of->pde && of->pde->removed.load(std::memory_order_acquire);
}

/* Runs op at the file's position, which a successful op moves. */
template <typename Op> long at_file_pos(open_file *of, Op op)
{
	loff_t pos;
	if (S_ISREG(of->inode.i_mode)) {
		std::lock_guard<std::mutex> hold(of->pos_lock);
		pos = of->file.f_pos;
		long ret = op(&pos);
		if (ret >= 0)
			of->file.f_pos = pos;
		return ret;
	}
	{
		std::lock_guard<std::mutex> hold(of->pos_lock);
		pos = of->file.f_pos;
	}
	long ret = op(&pos);
	if (ret >= 0) {
		std::lock_guard<std::mutex> hold(of->pos_lock);
		of->file.f_pos = pos;
	}
	return ret;
}

ssize_t vfs_read(open_file *of, char __user *buf, size_t count, loff_t *pos)
{
	struct file *file = &of->file;
	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!file->f_op->read)
		return -EINVAL;
	if (entry_removed(of))
		return -EIO;
	return trace_call(
		"driver", "read", "count", (long long)count, "pos", *pos,
		[&] { return file->f_op->read(file, buf, count, pos); });
}

ssize_t vfs_write(open_file *of, const char __user *buf, size_t count,
		  loff_t *pos)
{
	struct file *file = &of->file;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!file->f_op->write)
		return -EINVAL;
	if (entry_removed(of))
		return -EIO;
	return trace_call(
		"driver", "write", "count", (long long)count, "pos", *pos,
		[&] { return file->f_op->write(file, buf, count, pos); });
}

loff_t vfs_llseek(open_file *of, loff_t offset, int whence)
{
	struct file *file = &of->file;
	if (!(file->f_mode & FMODE_LSEEK))
		return no_llseek(file, offset, whence);
	if (entry_removed(of))
		return -EIO;
	std::lock_guard<std::mutex> hold(of->pos_lock);
	if (file->f_op->llseek)
		return trace_call("driver", "llseek", "offset", offset,
				  "whence", whence, [&] {
					  return file->f_op->llseek(
						  file, offset, whence);
				  });
	return default_llseek(file, offset, whence);
}

/* Queues are not waited on here: the caller asks for the mask only. */
static void poll_queue_ignored(struct file *, wait_queue_head_t *, poll_table *)
{
}

static int vfs_poll_mask(open_file *of)
{
	struct file *file = &of->file;
	if (entry_removed(of))
		return POLLERR | POLLHUP;
	if (!file->f_op->poll)
		return DEFAULT_POLLMASK;
	poll_table table;
	init_poll_funcptr(&table, poll_queue_ignored);
	return (int)trace_call("driver", "poll", "", 0, "", 0,
			       [&] { return file->f_op->poll(file, &table); });
}

static int vfs_mmap(open_file *of, map_request r,
		    std::vector<area_piece> *pieces, unsigned long *pfn)
{
	struct file *file = &of->file;
	if (!file->f_op->mmap)
		return -ENODEV;
	if (r.shared && r.write && !(file->f_mode & FMODE_WRITE))
		return -EACCES;
	if (!(file->f_mode & FMODE_READ))
		return -EACCES;
	if (entry_removed(of))
		return -EIO;
	r.may_write = (file->f_mode & FMODE_WRITE) != 0;
	return map_area(of, file, r, pieces, pfn);
}

/* The file's fasync operation, traced. */
int file_fasync(open_file *of, int fd, int on)
{
	struct file *file = &of->file;
	return (int)trace_call("driver", "fasync", "fd", fd, "on", on, [&] {
		return file->f_op->fasync(fd, file, on);
	});
}

/* An int the caller passes by address, as get_user fetches it. */
int get_user_int(unsigned long arg, int *value)
{
	return copy_from_user(value, (const void __user *)arg, sizeof(*value))
		       ? -EFAULT
		       : 0;
}

long do_vfs_ioctl(open_file *of, unsigned int cmd, unsigned long arg)
{
	struct file *file = &of->file;
	int on;

	switch (cmd) {
	case fioclex:
	case fionclex:
		/* Close-on-exec: a descriptor's, and the kit runs no exec. */
		return 0;
	case fionbio:
		if (get_user_int(arg, &on))
			return -EFAULT;
		if (on)
			__atomic_fetch_or(&file->f_flags, (unsigned)O_NONBLOCK,
					  __ATOMIC_RELAXED);
		else
			__atomic_fetch_and(&file->f_flags,
					   ~(unsigned)O_NONBLOCK,
					   __ATOMIC_RELAXED);
		return 0;
	case fioasync:
		if (get_user_int(arg, &on))
			return -EFAULT;
		/* A change needs the file's fasync, which sets the flag. */
		if (((on ? FASYNC : 0) ^
		     __atomic_load_n(&file->f_flags, __ATOMIC_RELAXED)) &
		    FASYNC) {
			if (!file->f_op->fasync)
				return -ENOTTY;
			int ret = file_fasync(of, -1, on != 0);
			return ret < 0 ? ret : 0;
		}
		return 0;
	case fioqsize:
		if (S_ISREG(of->inode.i_mode)) {
			loff_t bytes = 0; /* no node keeps blocks */
			return copy_to_user((void __user *)arg, &bytes,
					    sizeof(bytes))
				       ? -EFAULT
				       : 0;
		}
		return -ENOTTY;
	}
	if (entry_removed(of))
		return -EIO;
	return file->f_op->unlocked_ioctl
		       ? trace_call("driver", "ioctl", "cmd", cmd, "arg",
				    (long long)arg,
				    [&] {
					    return file->f_op->unlocked_ioctl(
						    file, cmd, arg);
				    })
		       : -ENOTTY;
}

void generic_fillattr(const struct inode *inode, struct kstat *stat)
{
	const bool proc = S_ISREG(inode->i_mode);
	stat->dev = proc ? proc_fs_dev : dev_fs_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->rdev = inode->i_rdev;
	stat->size = inode->i_size;
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = proc ? proc_fs_blksize : dev_fs_blksize;
	stat->blocks = 0;
}

} /* namespace */

files_state::files_state()
{
	expand_files_locked(*this);
	/* 0, 1 and 2 are the process's own standard streams. */
	open_fds[0] = 7;
	/* Made at boot, which the program's start is: the machine's clock
	 * cannot be asked while the machine is being made. */
	struct timespec boot;
	clock_gettime(CLOCK_REALTIME, &boot);
	host_lock hold(lock);
	add_kernel_proc_entries_locked(*this, boot);
}

/* Files still open when the program ends are released with it. */
files_state::~files_state()
{
	std::vector<open_file *> last;
	{
		host_lock hold(lock);
		last = close_files_locked(*this);
	}
	for (open_file *of : last)
		release_file(*this, of);
}

bool in_file_call()
{
	return calls_in_progress > 0;
}

void close_all_files()
{
	struct files_state &fs = machine().files;
	for (;;) {
		std::vector<open_file *> last;
		{
			host_lock hold(fs.lock);
			last = close_files_locked(fs);
		}
		for (open_file *of : last)
			release_file(fs, of);
		/* Files that calls still hold, and opens still running: wait
		 * until each is released or its descriptor installed. */
		host_lock hold(fs.lock);
		hold.wait(fs.changed, [&]() REQUIRES(fs.lock) {
			return fs.files == fs.installed;
		});
		if (fs.files == 0)
			return;
	}
}

/* With the module lock held. */
void reset_files()
{
	struct files_state &fs = machine().files;
	std::vector<std::string> gone;
	{
		host_lock hold(fs.lock);
		if (!machine().module.loaded) {
			for (const struct misc_node &m : fs.misc)
				gone.push_back(m.path);
			fs.misc.clear();
			/* The kernel's own entries stay, as from boot. */
			std::vector<std::shared_ptr<proc_node>> kept;
			for (const std::shared_ptr<proc_node> &e : fs.proc) {
				if (e->kernel) {
					kept.push_back(e);
					continue;
				}
				gone.push_back("/proc/" + e->path);
				e->removed.store(true,
						 std::memory_order_release);
			}
			fs.proc = std::move(kept);
			fs.misc_minors = 0;
			fs.next_dev_ino = 0;
		}
		fs.fsuid = 0;
		fs.fsgid = 0;
		fs.seq_next_reported.store(false, std::memory_order_relaxed);
	}
	std::vector<std::string> back;
	{
		/* Removed by a driver: back at the reset, as at a boot. */
		host_lock hold(fs.lock);
		back = add_kernel_proc_entries_locked(fs, node_time_now());
	}
	for (const std::string &path : gone)
		node_changed(path, false);
	for (const std::string &path : back)
		node_changed(path, true);
}

struct timespec node_time_now()
{
	struct timeval tv;
	do_gettimeofday(&tv);
	struct timespec ts;
	ts.tv_sec = tv.tv_sec;
	ts.tv_nsec = (long)tv.tv_usec * 1000;
	return ts;
}

int do_sys_open(const char *path, int flags)
{
	if (!path)
		return -EFAULT;
	const struct open_flags op = build_open_flags(flags);
	struct files_state &fs = machine().files;
	auto *of = new open_file();
	const struct file_operations *fops;
	int fd;
	{
		/* Not while a module starts or stops: a module gives its
		 * proc entries their operations after making them, and
		 * its references are checked by the stop. */
		host_lock loader(machine().module.lock);
		host_lock hold(fs.lock);
		/* The number first, as the kernel takes it: an open that
		 * cannot have one runs no open operation. */
		fd = alloc_fd_locked(fs);
		if (fd < 0) {
			delete of;
			return fd;
		}
		struct node n;
		int err = may_open_locked(fs, path, op, &n, &of->inode);
		if (err) {
			put_unused_fd_locked(fs, fd);
			delete of;
			return err;
		}
		if (op.flags & O_PATH) {
			/* A place in the tree: no operation, no hold on
			 * the module; but none while a reset refuses the
			 * module's files either. */
			const struct file_operations *node_fops =
				n.misc ? n.misc->misc->fops
				       : n.proc->pde.proc_fops;
			if (node_fops && !module_get(node_fops->owner)) {
				put_unused_fd_locked(fs, fd);
				delete of;
				return -ENODEV;
			}
			if (node_fops)
				module_put(node_fops->owner);
			fops = &empty_fops;
			of->file.f_mode = FMODE_PATH;
		} else {
			fops = n.misc ? n.misc->misc->fops
				      : n.proc->pde.proc_fops;
			if (!module_get(fops->owner)) {
				put_unused_fd_locked(fs, fd);
				delete of;
				return -ENODEV;
			}
			of->file.f_mode = open_fmode(op.flags) | FMODE_LSEEK |
					  FMODE_PREAD | FMODE_PWRITE;
			/* A misc device's open finds its device here. */
			if (n.misc && fops->open)
				of->file.private_data = n.misc->misc;
		}
		fs.files++;
		of->pde = n.proc;
		of->file.f_op = fops;
		of->file.f_inode = &of->inode;
		/* Close-on-exec belongs to the descriptor, and the others
		 * only to the open. */
		of->file.f_flags = (unsigned)op.flags &
				   ~(unsigned)(O_CREAT | O_EXCL | O_NOCTTY |
					       O_TRUNC | O_CLOEXEC);
	}
	if (fops->open) {
		file_call in_call;
		int err = trace_call(
			"driver", "open", "flags", op.flags, "", 0,
			[&] { return fops->open(&of->inode, &of->file); });
		if (err) {
			{
				host_lock hold(fs.lock);
				put_unused_fd_locked(fs, fd);
			}
			release_file(fs, of); /* opened is false: no release */
			return err;
		}
	}
	of->opened = true;
	/* No node here does direct I/O: the open ran, so the release
	 * does, and the open fails. */
	if (of->file.f_flags & O_DIRECT) {
		{
			host_lock hold(fs.lock);
			put_unused_fd_locked(fs, fd);
		}
		release_file(fs, of);
		return -EINVAL;
	}
	{
		host_lock hold(fs.lock);
		fd_install_locked(fs, fd, of);
	}
	fs.changed.notify_all();
	return fd;
}

int sys_close(int fd)
{
	struct files_state &fs = machine().files;
	open_file *of;
	{
		host_lock hold(fs.lock);
		of = files_lookup_fd_locked(fs, fd);
		if (!of)
			return -EBADF;
		fs.fds[(unsigned)fd] = nullptr;
		put_unused_fd_locked(fs, fd);
		fs.installed--;
	}
	/* The last call on the file releases it when it is not this. */
	fput(fs, of);
	return 0;
}

long sys_read(int fd, char __user *buf, size_t count)
{
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	long ret;
	{
		file_call in_call;
		ret = at_file_pos(f.of, [&](loff_t *pos) -> long {
			return vfs_read(f.of, buf, count, pos);
		});
	}
	fdput(f);
	return ret;
}

long sys_write(int fd, const char __user *buf, size_t count)
{
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	long ret;
	{
		file_call in_call;
		ret = at_file_pos(f.of, [&](loff_t *pos) -> long {
			return vfs_write(f.of, buf, count, pos);
		});
	}
	fdput(f);
	return ret;
}

long sys_pread64(int fd, char __user *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	long ret = -ESPIPE;
	if (f.of->file.f_mode & FMODE_PREAD) {
		file_call in_call;
		ret = vfs_read(f.of, buf, count, &pos);
	}
	fdput(f);
	return ret;
}

long sys_pwrite64(int fd, const char __user *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	long ret = -ESPIPE;
	if (f.of->file.f_mode & FMODE_PWRITE) {
		file_call in_call;
		ret = vfs_write(f.of, buf, count, &pos);
	}
	fdput(f);
	return ret;
}

long sys_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	long ret;
	{
		file_call in_call;
		ret = do_vfs_ioctl(f.of, cmd, arg);
	}
	fdput(f);
	return ret;
}

int sys_poll_mask(int fd)
{
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	int mask;
	{
		file_call in_call;
		mask = vfs_poll_mask(f.of);
	}
	fdput(f);
	return mask;
}

/* ---- Waiting on a file's poll --------------------------------------------
 * A watch is what the kernel's poll table entries are: one entry on each
 * queue the driver's poll named, whose wake-up calls the watcher.  It
 * holds a reference to the file, so that the release waits for its end
 * as it waits for a poll in progress. */

/* One queue's entry: the wait entry first, so that the wake function
 * finds the rest from it. */
struct poll_entry {
	wait_queue_t wait;
	wait_queue_head_t *head;
	struct poll_watch *owner;
};

/* The table the driver's poll is given: the table first, so that the
 * queue function finds the watch from it. */
struct poll_watch_table {
	poll_table table;
	struct poll_watch *owner;
};

/* A watch for events counts as a program's task asleep while none of
 * them is in the mask: not a waiter (0), asleep (1), woken (2). */
enum { not_waiting, waiting, woken_up };

struct poll_watch {
	struct fd f = {};
	poll_wake_fn wake = nullptr;
	void *arg = nullptr;
	int events = 0;
	std::atomic<int> waiter{ not_waiting };
	struct poll_watch_table pt = {};
	std::vector<std::unique_ptr<poll_entry>> entries;
};

namespace
{

int poll_entry_woken(wait_queue_t *wait, unsigned, int, void *)
{
	auto *e = reinterpret_cast<poll_entry *>(wait);
	int asleep = waiting;
	if (e->owner->waiter.compare_exchange_strong(asleep, woken_up))
		program_wait_woken();
	e->owner->wake(e->owner->arg);
	return 1;
}

void poll_entry_add(struct file *, wait_queue_head_t *head, poll_table *p)
{
	struct poll_watch *w = reinterpret_cast<poll_watch_table *>(p)->owner;
	auto e = std::make_unique<poll_entry>();
	e->wait.flags = 0;
	e->wait.private_ = nullptr;
	e->wait.func = poll_entry_woken;
	e->wait.next = &e->wait;
	e->wait.prev = &e->wait;
	e->head = head;
	e->owner = w;
	add_wait_queue(head, &e->wait);
	w->entries.push_back(std::move(e));
}

/* The driver's poll, its queues watched by w unless w is null. */
int poll_file(open_file *of, struct poll_watch *w)
{
	struct file *file = &of->file;
	if (entry_removed(of))
		return POLLERR | POLLHUP;
	if (!file->f_op->poll)
		return DEFAULT_POLLMASK;
	poll_table ignored;
	init_poll_funcptr(&ignored, poll_queue_ignored);
	poll_table *table = w ? &w->pt.table : &ignored;
	file_call in_call;
	return (int)trace_call("driver", "poll", "", 0, "", 0,
			       [&] { return file->f_op->poll(file, table); });
}

void task_woken(void *task)
{
	wake_up_process(static_cast<struct task_struct *>(task));
}

} /* namespace */

int sys_poll_watch(int fd, int events, poll_wake_fn wake, void *arg,
		   struct poll_watch **out)
{
	*out = nullptr;
	auto w = std::make_unique<poll_watch>();
	w->f = fdget(fd);
	if (!w->f.of)
		return -EBADF;
	w->wake = wake;
	w->arg = arg;
	w->events = events;
	init_poll_funcptr(&w->pt.table, poll_entry_add);
	w->pt.owner = w.get();
	/* Counted asleep before the look, so that a wake-up during it
	 * finds it so. */
	if (events) {
		w->waiter = waiting;
		program_wait_begin();
	}
	int mask = poll_file(w->f.of, w.get());
	if (!w->f.of->file.f_op->poll) {
		/* Nothing ever wakes it. */
		poll_watch_end(w.release());
		return mask;
	}
	if (events && (mask & (events | POLLERR | POLLHUP))) {
		/* Ready at once: the program does not wait. */
		int was = w->waiter.exchange(not_waiting);
		if (was != not_waiting)
			program_wait_end(was == woken_up);
	}
	*out = w.release();
	return mask;
}

int poll_watch_mask(struct poll_watch *w)
{
	if (!w->events)
		return poll_file(w->f.of, nullptr);
	/* Asleep again before the look; woken again when it finds what
	 * is waited for. */
	int up = woken_up;
	if (w->waiter.compare_exchange_strong(up, waiting))
		program_wait_again();
	int mask = poll_file(w->f.of, nullptr);
	int asleep = waiting;
	if ((mask & (w->events | POLLERR | POLLHUP)) &&
	    w->waiter.compare_exchange_strong(asleep, woken_up))
		program_wait_woken();
	return mask;
}

/* Once every entry is off its queue no wake-up can call the watcher:
 * a wake-up in progress holds the queue's lock, which the removal
 * takes. */
void poll_watch_end(struct poll_watch *w)
{
	if (!w)
		return;
	for (auto &e : w->entries)
		remove_wait_queue(e->head, &e->wait);
	int was = w->waiter.exchange(not_waiting);
	if (was != not_waiting)
		program_wait_end(was == woken_up);
	fdput(w->f);
	delete w;
}

int sys_poll_wait(int fd, int events, long timeout_ms)
{
	const int always = POLLERR | POLLHUP | POLLNVAL;
	struct poll_watch *w;
	set_current_state(TASK_INTERRUPTIBLE);
	int mask = sys_poll_watch(fd, 0, task_woken, get_current(), &w);
	long left = timeout_ms < 0
			    ? MAX_SCHEDULE_TIMEOUT
			    : (long)msecs_to_jiffies((unsigned)std::min<long>(
				      timeout_ms, 1L << 30));
	int ret = 0;
	/* The kernel's poll loop: the state is set before each look at
	 * the mask, so that a wake-up between the look and the sleep
	 * leaves the task runnable. */
	while (mask >= 0) {
		if (mask & (events | always)) {
			ret = mask & (events | always);
			break;
		}
		if (left == 0 || !w)
			break;
		if (signal_pending(get_current())) {
			ret = -EINTR;
			break;
		}
		left = schedule_timeout(left);
		set_current_state(TASK_INTERRUPTIBLE);
		mask = poll_watch_mask(w);
	}
	__set_current_state(TASK_RUNNING);
	poll_watch_end(w);
	return mask < 0 ? mask : ret;
}

int sys_fasync(int fd, int on)
{
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	struct file *file = &f.of->file;
	unsigned flags = __atomic_load_n(&file->f_flags, __ATOMIC_RELAXED);
	int ret = 0;
	if (on < 0) {
		ret = (flags & FASYNC) ? 1 : 0;
	} else if (((on ? FASYNC : 0) ^ flags) & FASYNC) {
		/* As F_SETFL changes it: through the file's fasync, or the
		 * flag alone for a file without one. */
		if (file->f_op->fasync) {
			file_call in_call;
			ret = file_fasync(f.of, fd, on != 0);
			ret = ret < 0 ? ret : 0;
		} else if (on) {
			__atomic_fetch_or(&file->f_flags, (unsigned)FASYNC,
					  __ATOMIC_RELAXED);
		} else {
			__atomic_fetch_and(&file->f_flags, ~(unsigned)FASYNC,
					   __ATOMIC_RELAXED);
		}
	}
	fdput(f);
	return ret;
}

int sys_fown(int fd, bool signal, int value)
{
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	struct fown_struct *owner = &f.of->file.f_owner;
	if (signal && (value < 0 || value > 64)) {
		fdput(f);
		return -EINVAL;
	}
	__atomic_store_n(signal ? &owner->signum : &owner->pid, value,
			 __ATOMIC_RELAXED);
	fdput(f);
	return 0;
}

int sys_mmap(int fd, const map_request &r, std::vector<area_piece> *pieces,
	     unsigned long *pfn)
{
	*pfn = ~0ul;
	if (r.length == 0 || r.length % PAGE_SIZE != 0 ||
	    r.start % PAGE_SIZE != 0 || r.start + r.length < r.start)
		return -EINVAL;
	if (r.pgoff + r.length / PAGE_SIZE < r.pgoff)
		return -EOVERFLOW;
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	int ret;
	{
		file_call in_call;
		ret = vfs_mmap(f.of, r, pieces, pfn);
	}
	fdput(f);
	return ret;
}

void file_hold(open_file *of)
{
	of->count.fetch_add(1, std::memory_order_relaxed);
}

void file_drop(open_file *of)
{
	fput(machine().files, of);
}

loff_t sys_lseek(int fd, loff_t offset, int whence)
{
	struct fd f = fdget(fd);
	if (!f.of)
		return -EBADF;
	loff_t ret = -EINVAL;
	if ((unsigned)whence <= SEEK_MAX) {
		file_call in_call;
		ret = vfs_llseek(f.of, offset, whence);
	}
	fdput(f);
	return ret;
}

int vfs_fstat(int fd, struct kstat *stat)
{
	struct fd f = fdget_raw(fd);
	if (!f.of)
		return -EBADF;
	generic_fillattr(&f.of->inode, stat);
	fdput(f);
	return 0;
}

int vfs_stat(const char *path, struct kstat *stat)
{
	if (!path)
		return -EFAULT;
	struct files_state &fs = machine().files;
	host_lock hold(fs.lock);
	struct node n;
	if (!lookup_node_locked(fs, path, &n))
		return -ENOENT;
	struct inode inode;
	fill_inode_locked(fs, n, &inode);
	generic_fillattr(&inode, stat);
	return 0;
}

unsigned node_count()
{
	struct files_state &fs = machine().files;
	host_lock hold(fs.lock);
	return (unsigned)(fs.misc.size() + fs.proc.size());
}

bool node_path(unsigned index, std::string *path)
{
	struct files_state &fs = machine().files;
	host_lock hold(fs.lock);
	if (index < fs.misc.size()) {
		*path = std::string("/dev/") + fs.misc[index].misc->name;
		return true;
	}
	index -= (unsigned)fs.misc.size();
	if (index < fs.proc.size()) {
		*path = "/proc/" + fs.proc[index]->path;
		return true;
	}
	return false;
}

void set_current_ids(uid_t uid, gid_t gid)
{
	struct files_state &fs = machine().files;
	host_lock hold(fs.lock);
	fs.fsuid = uid;
	fs.fsgid = gid;
}

void set_node_owner(uid_t uid, gid_t gid)
{
	struct files_state &fs = machine().files;
	host_lock hold(fs.lock);
	fs.node_uid = uid;
	fs.node_gid = gid;
}

void node_watch(node_watch_fn fn)
{
	machine().files.node_watch.store(fn, std::memory_order_release);
}

void node_changed(const std::string &path, bool added)
{
	node_watch_fn fn =
		machine().files.node_watch.load(std::memory_order_acquire);
	if (fn)
		fn(path.c_str(), added ? 1 : 0);
}

} /* namespace kx */

loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case SEEK_END:
		if (__builtin_add_overflow(offset, file->f_inode->i_size,
					   &offset))
			return -EINVAL;
		break;
	case SEEK_CUR:
		if (offset == 0)
			return file->f_pos;
		if (__builtin_add_overflow(offset, file->f_pos, &offset))
			return -EINVAL;
		break;
	case SEEK_SET:
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

loff_t no_llseek(struct file *file, loff_t offset, int whence)
{
	(void)file;
	(void)offset;
	(void)whence;
	return -ESPIPE;
}

loff_t noop_llseek(struct file *file, loff_t offset, int whence)
{
	(void)offset;
	(void)whence;
	return file->f_pos;
}

int nonseekable_open(struct inode *inode, struct file *file)
{
	(void)inode;
	file->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}
