/* The supervisor's threads and its answers. */
#include "supervisor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "asm/uaccess.h"
#include "call_exchange.h"
#include "machine_paths.h"
#include "node_paths.h"
#include "node_stat.h"
#include "node_table.h"
#include "platform/own_memory/own_memory.h"
#include "seccomp_filter.h"
#include "wire.h"

namespace supervisor
{

namespace
{

/* Calls that wait in the machine each hold a thread: at most this many
 * at once, and the next call waits for one of them. */
const int max_threads = (int)taken::slots;

struct served {
	int listener;
	std::string dir;
	node_table::reader table;
	seccomp_notif_sizes sizes;
	std::atomic<int> idle{ 0 };
	std::atomic<int> threads{ 0 };
	taken *calls = nullptr;
	std::atomic<unsigned> next_slot{ 0 };
};

served *the;

void start_thread();

/* ---- The served process's memory ---------------------------------------- */

/* The served process's copies, with the range checks the module's
 * copies make: the bytes not copied, errno left alone. */
unsigned long copy_in(pid_t pid, void *to, uintptr_t from, unsigned long n)
{
	if (n == 0)
		return 0;
	if (!kx_user_range_ok(from, n))
		return n;
	int saved = errno;
	unsigned long left =
		kx::process_copy_in(pid, to, (const void *)from, n);
	errno = saved;
	return left;
}

unsigned long copy_out(pid_t pid, uintptr_t to, const void *from,
		       unsigned long n)
{
	if (n == 0)
		return 0;
	if (!kx_user_range_ok(to, n))
		return n;
	int saved = errno;
	unsigned long left = kx::process_copy_out(pid, (void *)to, from, n);
	errno = saved;
	return left;
}

unsigned long target_in(void *self, void *to, uint64_t from, unsigned long n)
{
	return copy_in((pid_t)(intptr_t)self, to, (uintptr_t)from, n);
}

unsigned long target_out(void *self, uint64_t to, const void *from,
			 unsigned long n)
{
	return copy_out((pid_t)(intptr_t)self, (uintptr_t)to, from, n);
}

call_exchange::memory memory_of(pid_t pid)
{
	return { target_in, target_out, (void *)(intptr_t)pid };
}

/* The string at addr in pid's memory, as the kernel reads a path: its
 * length, -EFAULT when it cannot be read, -ENAMETOOLONG. */
long read_path(pid_t pid, uint64_t addr, char *out, size_t cap)
{
	size_t len = 0;
	while (len < cap) {
		size_t step = wire::block - (addr + len) % wire::block;
		step = std::min(step, cap - len);
		if (copy_in(pid, out + len, (uintptr_t)(addr + len),
			    (unsigned long)step) != 0)
			return -EFAULT;
		const void *nul = memchr(out + len, '\0', step);
		if (nul)
			return (long)((const char *)nul - out);
		len += step;
	}
	return -ENAMETOOLONG;
}

/* ---- Answers --------------------------------------------------------------
 */

/* What a handler did with the call. */
enum outcome { GO_ON, ANSWER, ANSWERED };

struct answer {
	outcome how = GO_ON;
	int64_t value = 0; /* a result, or a negative error number */
};

answer result(int64_t value)
{
	return { ANSWER, value };
}

answer go_on()
{
	return {};
}

/* The status record a call fills in. */
enum record_form { NATIVE, I386_STAT64, STATX_RECORD };

/* The record of 32-bit x86's stat64, fstat64 and fstatat64, field by
 * field at its offsets there. */
struct i386_stat64 {
	uint32_t dev_lo, dev_hi;
	uint32_t pad0;
	uint32_t ino32;
	uint32_t mode, nlink, uid, gid;
	uint32_t rdev_lo, rdev_hi;
	uint32_t pad3;
	uint32_t size_lo, size_hi;
	uint32_t blksize;
	uint32_t blocks_lo, blocks_hi;
	uint32_t atime, atime_nsec, mtime, mtime_nsec, ctime, ctime_nsec;
	uint32_t ino_lo, ino_hi;
};
static_assert(sizeof(i386_stat64) == 96, "32-bit x86's stat64 record");

void fill_i386(const node_table::node_info &n, i386_stat64 *st)
{
	struct stat native;
	node_stat::fill(n, &native);
	memset(st, 0, sizeof(*st));
	uint64_t dev = (uint64_t)native.st_dev, rdev = (uint64_t)native.st_rdev;
	st->dev_lo = (uint32_t)dev;
	st->dev_hi = (uint32_t)(dev >> 32);
	st->ino32 = (uint32_t)native.st_ino;
	st->mode = native.st_mode;
	st->nlink = (uint32_t)native.st_nlink;
	st->uid = native.st_uid;
	st->gid = native.st_gid;
	st->rdev_lo = (uint32_t)rdev;
	st->rdev_hi = (uint32_t)(rdev >> 32);
	st->size_lo = (uint32_t)native.st_size;
	st->size_hi = (uint32_t)((uint64_t)native.st_size >> 32);
	st->blksize = (uint32_t)native.st_blksize;
	st->atime = st->mtime = st->ctime = (uint32_t)native.st_mtim.tv_sec;
	st->ino_lo = (uint32_t)native.st_ino;
	st->ino_hi = (uint32_t)((uint64_t)native.st_ino >> 32);
}

int system_lstat(const char *path, struct stat *st)
{
	return fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

/* One thread's work: a notification at a time, over a connection of its
 * own to the machine. */
class worker
{
public:
	worker()
	{
		own_notif_.resize(std::max<size_t>(the->sizes.seccomp_notif,
						   sizeof(seccomp_notif)));
		notif_ = own_notif_.data();
		notif_size_ = own_notif_.size();
		resp_.resize(std::max<size_t>(the->sizes.seccomp_notif_resp,
					      sizeof(seccomp_notif_resp)));
		void *p = mmap(nullptr, 2 * wire::max_packet,
			       PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		buf_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
		unsigned at = the->next_slot.fetch_add(1);
		if (the->calls && at < taken::slots &&
		    notif_size_ <= taken::room) {
			notif_ = the->calls->call[at].notification;
			notif_size_ = taken::room;
		}
	}

	~worker()
	{
		if (sock_ >= 0)
			close(sock_);
		if (buf_)
			munmap(buf_, 2 * wire::max_packet);
	}

	void run()
	{
		if (!buf_)
			return;
		for (;;) {
			/* Zeroed, as the receive wants it; and the slot
			 * names no call from here until the next. */
			memset(notif_, 0, notif_size_);
			if (ioctl(the->listener, SECCOMP_IOCTL_NOTIF_RECV,
				  notif_) != 0) {
				/* A process that ended before its call was
				 * taken: the next one. */
				if (errno == EINTR || errno == ENOENT)
					continue;
				return;
			}
			/* The last idle thread starts another, so that a
			 * call that waits never holds up the next. */
			if (the->idle.fetch_sub(1) == 1 &&
			    the->threads.load() < max_threads)
				start_thread();
			const seccomp_notif &n =
				*reinterpret_cast<seccomp_notif *>(notif_);
			n_ = &n;
			answer a = handle(n);
			reply(n.id, a);
			the->idle.fetch_add(1);
		}
	}

private:
	void reply(uint64_t id, const answer &a)
	{
		if (a.how == ANSWERED)
			return;
		memset(resp_.data(), 0, resp_.size());
		seccomp_notif_resp &r =
			*reinterpret_cast<seccomp_notif_resp *>(resp_.data());
		r.id = id;
		if (a.how == GO_ON)
			r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		else if (a.value < 0)
			r.error = (int32_t)a.value;
		else
			r.val = a.value;
		/* ENOENT: the process has gone (or a signal interrupted its
		 * call, which the kernel restarts as a new one). */
		ioctl(the->listener, SECCOMP_IOCTL_NOTIF_SEND, &r);
	}

	bool still_waiting() const
	{
		uint64_t id = n_->id;
		return ioctl(the->listener, SECCOMP_IOCTL_NOTIF_ID_VALID,
			     &id) == 0;
	}

	answer handle(const seccomp_notif &n)
	{
		const __u64 *a = n.data.args;
		int at = AT_FDCWD;
		using namespace seccomp_filter;
		switch (classify(n.data.arch, (int)n.data.nr)) {
		case OPEN:
			return open_path(at, a[0], (int)a[1], (unsigned)a[2]);
		case CREAT:
			return open_path(at, a[0], O_CREAT | O_WRONLY | O_TRUNC,
					 (unsigned)a[1]);
		case OPENAT:
			return open_path((int)a[0], a[1], (int)a[2],
					 (unsigned)a[3]);
		case OPENAT2: {
			uint64_t how[2];
			if (a[3] < sizeof(how))
				return go_on(); /* the kernel's EINVAL */
			if (copy_in(n.pid, how, (uintptr_t)a[2], sizeof(how)) !=
			    0)
				return result(-EFAULT);
			return open_path((int)a[0], a[1], (int)how[0],
					 (unsigned)how[1]);
		}
		case STAT:
			return path_stat(at, a[0], a[1], 0, NATIVE);
		case LSTAT:
			return path_stat(at, a[0], a[1], AT_SYMLINK_NOFOLLOW,
					 NATIVE);
		case FSTATAT:
			return path_stat((int)a[0], a[1], a[2], (int)a[3],
					 NATIVE);
		case FSTAT:
			return fd_stat((int)a[0], a[1], NATIVE);
		case STAT64:
			return path_stat(at, a[0], a[1], 0, I386_STAT64);
		case LSTAT64:
			return path_stat(at, a[0], a[1], AT_SYMLINK_NOFOLLOW,
					 I386_STAT64);
		case FSTATAT64:
			return path_stat((int)a[0], a[1], a[2], (int)a[3],
					 I386_STAT64);
		case FSTAT64:
			return fd_stat((int)a[0], a[1], I386_STAT64);
		case STATX:
			return path_stat((int)a[0], a[1], a[4], (int)a[2],
					 STATX_RECORD);
		case ACCESS:
			return path_access(at, a[0], (int)a[1], 0);
		case FACCESSAT:
			return path_access((int)a[0], a[1], (int)a[2], 0);
		case FACCESSAT2:
			return path_access((int)a[0], a[1], (int)a[2],
					   (int)a[3]);
		case IOCTL:
			return module_ioctl((int)a[0], (uint32_t)a[1], a[2]);
		case LSEEK:
			return module_seek((int)a[0], (int64_t)a[1], (int)a[2],
					   SEEK_64);
		case LSEEK32:
			return module_seek((int)a[0], (int32_t)a[1], (int)a[2],
					   SEEK_32);
		case LLSEEK:
			return module_seek(
				(int)a[0],
				(int64_t)((a[1] << 32) | (uint32_t)a[2]),
				(int)a[4], SEEK_TO_MEMORY, a[3]);
		case PREAD:
			return module_rw(wire::OP_PREAD, (int)a[0], a[1], a[2],
					 (int64_t)a[3]);
		case PWRITE:
			return module_rw(wire::OP_PWRITE, (int)a[0], a[1], a[2],
					 (int64_t)a[3]);
		case PREAD32:
			return module_rw(
				wire::OP_PREAD, (int)a[0], a[1], (uint32_t)a[2],
				(int64_t)((a[4] << 32) | (uint32_t)a[3]));
		case PWRITE32:
			return module_rw(
				wire::OP_PWRITE, (int)a[0], a[1],
				(uint32_t)a[2],
				(int64_t)((a[4] << 32) | (uint32_t)a[3]));
		case GETXATTR:
			return path_xattr(a[0], true, a[1]);
		case LGETXATTR:
			return path_xattr(a[0], false, a[1]);
		case LISTXATTR:
			return path_xattr(a[0], true, 0);
		case LLISTXATTR:
			return path_xattr(a[0], false, 0);
		case OTHER:
			break;
		}
		return go_on();
	}

	/* The identity of the served process's descriptor fd. */
	bool descriptor(int fd, struct stat *st) const
	{
		char link[64];
		snprintf(link, sizeof(link), "/proc/%d/fd/%d", (int)n_->pid,
			 fd);
		return fd >= 0 && stat(link, st) == 0;
	}

	/* The node whose open file (or stand-in) the descriptor is. */
	bool node_of(int fd, node_table::node_info *node, struct stat *st) const
	{
		if (!the->table.has_files() && !the->table.has_nodes())
			return false;
		if (!descriptor(fd, st))
			return false;
		node_table::file_info f;
		if (S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode))
			return the->table.find_file((uint64_t)st->st_dev,
						    (uint64_t)st->st_ino, &f,
						    node) >= 0;
		if (S_ISREG(st->st_mode))
			return the->table.find_standin((uint64_t)st->st_dev,
						       (uint64_t)st->st_ino,
						       node) >= 0;
		return false;
	}

	/* The node a path names in the served process, or -1 (the call is
	 * the system's), -ENOTDIR, or another negative error for the
	 * call's answer (an unreadable path: -EFAULT - 1000, told apart
	 * from the walk's own -1). */
	int find_node(int dirfd, const char *path, bool follow,
		      node_table::node_info *n) const
	{
		char start[PATH_MAX] = "";
		if (path[0] != '/') {
			char link[64];
			if (dirfd == AT_FDCWD)
				snprintf(link, sizeof(link), "/proc/%d/cwd",
					 (int)n_->pid);
			else
				snprintf(link, sizeof(link), "/proc/%d/fd/%d",
					 (int)n_->pid, dirfd);
			ssize_t len = readlink(link, start, sizeof(start) - 1);
			if (len <= 0)
				return -1;
			start[len] = '\0';
		}
		/* A name no node has is the system's, unless the system has
		 * no such file (a link to a node, a name below one): asked
		 * as the process would ask. */
		if (!node_paths::maybe_node(the->table, path)) {
			std::string full = path[0] == '/' ? std::string(path)
							  : std::string(start) +
								    "/" + path;
			struct stat st;
			if (fstatat(AT_FDCWD, full.c_str(), &st,
				    follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ||
			    !(errno == ENOENT || errno == ENOTDIR))
				return -1;
		}
		return node_paths::resolve_node_from(the->table, start, path,
						     follow, n, system_lstat,
						     readlink);
	}

	answer open_path(int dirfd, uint64_t addr, int flags, unsigned mode)
	{
		if (!the->table.has_nodes())
			return go_on();
		char path[PATH_MAX];
		long len = read_path(n_->pid, addr, path, sizeof(path));
		if (len < 0)
			return go_on(); /* the system's EFAULT or ENAMETOOLONG
					 */
		node_table::node_info n;
		int slot = find_node(dirfd, path, !(flags & O_NOFOLLOW), &n);
		if (slot == -ENOTDIR)
			return result(-ENOTDIR);
		if (slot < 0)
			return go_on();
		if (!still_waiting())
			return { ANSWERED, 0 };
		int fd;
		if (flags & O_PATH) {
			char standin[PATH_MAX];
			snprintf(standin, sizeof(standin), "%s/node.%u",
				 the->dir.c_str(), (unsigned)slot);
			/* The system puts no O_PATH descriptor into another
			 * process: the stand-in opened for reading names the
			 * node as well, and the module's open never runs. */
			fd = open(standin,
				  O_RDONLY | O_CLOEXEC |
					  (flags & (O_NOFOLLOW | O_DIRECTORY)));
			if (fd < 0)
				return result(-errno);
		} else {
			int64_t r = open_node(n.path, flags, mode, &fd);
			if (r < 0)
				return result(r);
		}
		seccomp_notif_addfd add = {};
		add.id = n_->id;
		add.flags = SECCOMP_ADDFD_FLAG_SEND;
		add.srcfd = (uint32_t)fd;
		add.newfd_flags = (uint32_t)(flags & O_CLOEXEC);
		int got = ioctl(the->listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
		int err = errno;
		close(fd);
		if (got >= 0 || err == ENOENT)
			return { ANSWERED, 0 };
		/* The program's table is full: its open's EMFILE, and the
		 * machine's file is released with the descriptor. */
		return result(err == EMFILE ? -EMFILE : -EIO);
	}

	bool connected()
	{
		if (sock_ >= 0)
			return true;
		std::string path = machine_paths::socket_path(the->dir);
		if (!machine_paths::socket_path_fits(path))
			return false;
		struct sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		memcpy(addr.sun_path, path.c_str(), path.size() + 1);
		int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
		if (s < 0)
			return false;
		wire::hello h = { { wire::OP_HELLO, 0 },
				  wire::protocol,
				  wire::ROLE_SUPERVISOR };
		wire::hello_reply hr;
		int r;
		do
			r = connect(s, (struct sockaddr *)&addr, sizeof(addr));
		while (r < 0 && errno == EINTR);
		if (r != 0 || wire::send_packet(s, &h, sizeof(h)) < 0 ||
		    wire::recv_packet(s, &hr, sizeof(hr)) !=
			    (ssize_t)sizeof(hr) ||
		    hr.result != 0) {
			close(s);
			return false;
		}
		sock_ = s;
		return true;
	}

	void broken()
	{
		if (sock_ >= 0)
			close(sock_);
		sock_ = -1;
	}

	char *in() const { return buf_; }
	char *out() const { return buf_ + wire::max_packet; }

	/* The module's open in the machine: 0 and its descriptor, or a
	 * negative error number. */
	int64_t open_node(const char *path, int flags, unsigned mode, int *fd)
	{
		*fd = -1;
		if (!the->table.serving() || !connected())
			return -EIO;
		wire::open_request rq = { { wire::OP_OPEN, 0 }, flags, mode };
		size_t len = strlen(path) + 1;
		memcpy(out(), &rq, sizeof(rq));
		memcpy(out() + sizeof(rq), path, len);
		int got = -1;
		ssize_t n = -1;
		if (wire::send_packet(sock_, out(), sizeof(rq) + len) >= 0)
			n = call_exchange::await_reply(sock_, in(), out(),
						       memory_of(n_->pid), &got,
						       true);
		wire::open_reply rp;
		if (n != (ssize_t)sizeof(rp)) {
			if (got >= 0)
				close(got);
			broken();
			return -EIO;
		}
		memcpy(&rp, in(), sizeof(rp));
		if (rp.result < 0 || got < 0) {
			if (got >= 0)
				close(got);
			return rp.result < 0 ? rp.result
			       : got == -2   ? -EMFILE
					     : -EIO;
		}
		*fd = got;
		return 0;
	}

	/* A status call: the node's record at buf when the path (or, with
	 * AT_EMPTY_PATH and "", the descriptor) is one of the machine's. */
	answer path_stat(int dirfd, uint64_t path_addr, uint64_t buf, int flags,
			 record_form form)
	{
		if (!the->table.has_nodes() && !the->table.has_files())
			return go_on();
		char path[PATH_MAX];
		long len = read_path(n_->pid, path_addr, path, sizeof(path));
		if (len < 0)
			return go_on();
		if (len == 0 && (flags & AT_EMPTY_PATH))
			return dirfd == AT_FDCWD ? go_on()
						 : fd_stat(dirfd, buf, form);
		if (!the->table.has_nodes())
			return go_on();
		node_table::node_info n;
		int slot = find_node(dirfd, path,
				     !(flags & AT_SYMLINK_NOFOLLOW), &n);
		if (slot == -ENOTDIR)
			return result(-ENOTDIR);
		if (slot < 0)
			return go_on();
		return give(n, buf, form);
	}

	/* Extended attributes of a node: it has none, as device nodes and
	 * proc files have none of their own.  A name (name_addr, 0 for a
	 * list) is read first, as the kernel copies it first. */
	answer path_xattr(uint64_t path_addr, bool follow, uint64_t name_addr)
	{
		if (!the->table.has_nodes())
			return go_on();
		char path[PATH_MAX];
		if (read_path(n_->pid, path_addr, path, sizeof(path)) <= 0)
			return go_on();
		node_table::node_info n;
		int slot = find_node(AT_FDCWD, path, follow, &n);
		if (slot == -ENOTDIR)
			return result(-ENOTDIR);
		if (slot < 0)
			return go_on();
		if (!name_addr)
			return result(0);
		char name[256];
		return result(
			read_path(n_->pid, name_addr, name, sizeof(name)) < 0
				? -EFAULT
				: -ENODATA);
	}

	/* access on a node. */
	answer path_access(int dirfd, uint64_t path_addr, int mode, int flags)
	{
		if (!the->table.has_nodes())
			return go_on();
		char path[PATH_MAX];
		if (read_path(n_->pid, path_addr, path, sizeof(path)) <= 0)
			return go_on();
		node_table::node_info n;
		int slot = find_node(dirfd, path,
				     !(flags & AT_SYMLINK_NOFOLLOW), &n);
		if (slot == -ENOTDIR)
			return result(-ENOTDIR);
		if (slot < 0)
			return go_on();
		return result(node_stat::may_access(n, mode,
						    (uint32_t)geteuid(),
						    (uint32_t)getegid())
				      ? 0
				      : -EACCES);
	}

	answer fd_stat(int fd, uint64_t buf, record_form form)
	{
		node_table::node_info n;
		struct stat st;
		if (!node_of(fd, &n, &st))
			return go_on();
		return give(n, buf, form);
	}

	answer give(const node_table::node_info &n, uint64_t buf,
		    record_form form)
	{
		if (!still_waiting())
			return { ANSWERED, 0 };
		unsigned long left;
		if (form == STATX_RECORD) {
			struct statx sx;
			node_stat::fill_statx(n, &sx);
			left = target_out((void *)(intptr_t)n_->pid, buf, &sx,
					  sizeof(sx));
		} else if (form == I386_STAT64) {
			i386_stat64 st;
			fill_i386(n, &st);
			left = target_out((void *)(intptr_t)n_->pid, buf, &st,
					  sizeof(st));
		} else {
			struct stat st;
			node_stat::fill(n, &st);
			left = target_out((void *)(intptr_t)n_->pid, buf, &st,
					  sizeof(st));
		}
		return result(left ? -EFAULT : 0);
	}

	/* A call whose record at addr travels with it (window bytes of the
	 * process's memory, write_len of them probed for writing), as the
	 * preload sends it: the module's result, with what it wrote back
	 * put into the process while it still waits. */
	answer window_call(wire::call_request &rq, uint64_t addr,
			   uint32_t window, uint32_t write_len)
	{
		call_exchange::memory m = memory_of(n_->pid);
		size_t len = call_exchange::fill_window(out(), rq, addr, window,
							addr, write_len, m);
		memcpy(out(), &rq, sizeof(rq));
		ssize_t n = -1;
		if (wire::send_packet(sock_, out(), len) >= 0)
			n = call_exchange::await_reply(sock_, in(), out(), m,
						       nullptr, true);
		wire::call_reply rp;
		if (n < (ssize_t)sizeof(rp)) {
			broken();
			return result(-EIO);
		}
		memcpy(&rp, in(), sizeof(rp));
		if (still_waiting())
			call_exchange::apply_writes(in(), n, rp, m);
		return result(rp.result);
	}

	/* The module's ioctl on the machine's file: the record at arg
	 * travels with it, as the preload sends it. */
	answer module_ioctl(int fd, uint32_t cmd, uint64_t arg)
	{
		node_table::node_info node;
		struct stat st;
		if (!node_of(fd, &node, &st))
			return go_on();
		/* A stand-in: what an O_PATH open gave, on which the kernel
		 * runs no file operation. */
		if (S_ISREG(st.st_mode))
			return result(-EBADF);
		if (!connected())
			return result(-EIO);
		uint32_t size = _IOC_DIR(cmd) == _IOC_NONE ? 0 : _IOC_SIZE(cmd);
		uint32_t window = std::max<uint32_t>(size, wire::ioctl_window);
		uint32_t write_len = (_IOC_DIR(cmd) & _IOC_READ) ? size : 0;
		wire::call_request rq = {};
		rq.h.op = wire::OP_IOCTL;
		rq.dev = (uint64_t)st.st_dev;
		rq.ino = (uint64_t)st.st_ino;
		rq.arg = arg;
		rq.cmd = cmd;
		return window_call(rq, arg, window, write_len);
	}

	/* How a seek gives its result: lseek's 64-bit one, the 32-bit
	 * lseek's (EOVERFLOW past it), or _llseek's in the caller's memory
	 * with 0 as the call's. */
	enum seek_form { SEEK_64, SEEK_32, SEEK_TO_MEMORY };

	/* A copy of the served process's descriptor fd, or -1. */
	int descriptor_copy(int fd) const
	{
		int pidfd = (int)syscall(SYS_pidfd_open, n_->pid, 0);
		if (pidfd < 0)
			return -1;
		int copy = (int)syscall(SYS_pidfd_getfd, pidfd, fd, 0);
		close(pidfd);
		return copy;
	}

	/* The module's lseek on the machine's file.  Where the machine asks
	 * how much of the content waits unread in the process's descriptor,
	 * and where it has the process drop what a seek made stale, the
	 * supervisor does it on a copy of the descriptor (the same socket),
	 * as the preload does on the descriptor itself. */
	answer module_seek(int fd, int64_t offset, int whence, seek_form form,
			   uint64_t result_addr = 0)
	{
		node_table::node_info node;
		struct stat st;
		if (!node_of(fd, &node, &st))
			return go_on();
		if (S_ISREG(st.st_mode))
			return result(-EBADF); /* an O_PATH stand-in */
		if (!connected())
			return result(-EIO);
		wire::call_request rq = {};
		rq.h.op = wire::OP_LSEEK;
		rq.dev = (uint64_t)st.st_dev;
		rq.ino = (uint64_t)st.st_ino;
		rq.offset = offset;
		rq.whence = whence;
		call_exchange::memory m = memory_of(n_->pid);
		int copy = -1;
		wire::call_reply rp;
		ssize_t n = -1;
		if (wire::send_packet(sock_, &rq, sizeof(rq)) >= 0)
			n = call_exchange::await_reply(sock_, in(), out(), m,
						       nullptr, true);
		if (n >= (ssize_t)sizeof(rp)) {
			memcpy(&rp, in(), sizeof(rp));
			if (rp.ask_unread) {
				copy = descriptor_copy(fd);
				int waiting = 0;
				if (copy >= 0)
					ioctl(copy, FIONREAD, &waiting);
				wire::call_request u = {};
				u.h.op = wire::OP_UNREAD;
				u.unread = waiting > 0 ? (uint32_t)waiting : 0;
				n = -1;
				if (wire::send_packet(sock_, &u, sizeof(u)) >=
				    0)
					n = call_exchange::await_reply(
						sock_, in(), out(), m, nullptr,
						true);
				if (n >= (ssize_t)sizeof(rp))
					memcpy(&rp, in(), sizeof(rp));
			}
		}
		if (n < (ssize_t)sizeof(rp)) {
			if (copy >= 0)
				close(copy);
			broken();
			return result(-EIO);
		}
		if (rp.discard > 0 && copy < 0)
			copy = descriptor_copy(fd);
		for (uint32_t left = rp.discard; left > 0 && copy >= 0;) {
			char scrap[4096];
			ssize_t got =
				recv(copy, scrap,
				     std::min<size_t>(left, sizeof(scrap)),
				     MSG_DONTWAIT);
			if (got <= 0)
				break;
			left -= (uint32_t)got;
		}
		if (copy >= 0)
			close(copy);
		if (rp.result < 0)
			return result(rp.result);
		if (form == SEEK_32 && rp.result > INT32_MAX)
			return result(-EOVERFLOW);
		if (form == SEEK_TO_MEMORY) {
			int64_t to = rp.result;
			if (!still_waiting())
				return { ANSWERED, 0 };
			return result(target_out((void *)(intptr_t)n_->pid,
						 result_addr, &to, sizeof(to))
					      ? -EFAULT
					      : 0);
		}
		return result(rp.result);
	}

	/* pread and pwrite on the machine's file: the buffer travels with
	 * the call as far as a window goes, a read's probed for writing,
	 * as the preload sends them. */
	answer module_rw(uint32_t op, int fd, uint64_t buf, uint64_t count,
			 int64_t offset)
	{
		node_table::node_info node;
		struct stat st;
		if (!node_of(fd, &node, &st))
			return go_on();
		if (S_ISREG(st.st_mode))
			return result(-EBADF); /* an O_PATH stand-in */
		if (!connected())
			return result(-EIO);
		wire::call_request rq = {};
		rq.h.op = op;
		rq.dev = (uint64_t)st.st_dev;
		rq.ino = (uint64_t)st.st_ino;
		rq.arg = buf;
		rq.count = count;
		rq.offset = offset;
		uint32_t window =
			(uint32_t)std::min<uint64_t>(count, wire::max_window);
		return window_call(rq, buf, window,
				   op == wire::OP_PREAD ? window : 0);
	}

	/* The notification: in the shared slot, or the thread's own. */
	std::vector<unsigned char> own_notif_;
	unsigned char *notif_ = nullptr;
	size_t notif_size_ = 0;
	std::vector<char> resp_;
	const seccomp_notif *n_ = nullptr;
	char *buf_ = nullptr;
	int sock_ = -1;
};

void start_thread()
{
	the->threads.fetch_add(1);
	the->idle.fetch_add(1);
	try {
		std::thread([] {
			worker w;
			w.run();
			the->idle.fetch_sub(1);
			the->threads.fetch_sub(1);
		}).detach();
	} catch (const std::exception &) {
		the->idle.fetch_sub(1);
		the->threads.fetch_sub(1);
	}
}

} /* namespace */

static_assert(offsetof(seccomp_notif, id) == 0 &&
		      sizeof(seccomp_notif) <= taken::room,
	      "a notification fits a slot, its id first");

uint64_t taken::id(unsigned i) const
{
	uint64_t v;
	memcpy(&v, call[i].notification, sizeof(v));
	return v;
}

taken *share_taken()
{
	void *p = mmap(nullptr, sizeof(taken), PROT_READ | PROT_WRITE,
		       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	return new (p) taken{};
}

bool start(int listener, const std::string &machine_dir, taken *calls,
	   std::string &error)
{
	served *s = new served;
	s->calls = calls;
	s->listener = listener;
	s->dir = machine_dir;
	if (!s->table.attach(machine_paths::table_path(machine_dir).c_str())) {
		error = "cannot read the machine's table in " + machine_dir;
		delete s;
		return false;
	}
	if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &s->sizes) != 0) {
		error = std::string("cannot serve the filter: ") +
			strerror(errno);
		delete s;
		return false;
	}
	the = s;
	/* The launcher's own thread takes its signals. */
	sigset_t all, was;
	sigfillset(&all);
	pthread_sigmask(SIG_BLOCK, &all, &was);
	for (int i = 0; i < 2; i++)
		start_thread();
	pthread_sigmask(SIG_SETMASK, &was, nullptr);
	return true;
}

} /* namespace supervisor */
