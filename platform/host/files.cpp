/* The host kit's file calls: the system calls of the machine's files, for
 * the calling process. */
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "media_host.h"
#include "media_process.h"
#include "platform/errno_kept.h"
#include "platform/host/trace_bindings.h"
#include "platform/kernel/files.h"
#include "platform/kernel/trace.h"

namespace
{

void to_host_stat(const struct kx::kstat &k, struct host_stat *st)
{
	// Clearing the whole structure first leaves no stale bytes of the caller's in padding or in a
	// field not set below.
	memset(st, 0, sizeof(*st));
	st->mode = k.mode;
	st->nlink = k.nlink;
	st->uid = (uint32_t)k.uid;
	st->gid = (uint32_t)k.gid;
	// Device numbers are split into major and minor here, so the kit's caller needs no knowledge
	// of how the kernel packs them.
	st->rdev_major = MAJOR(k.rdev);
	st->rdev_minor = MINOR(k.rdev);
	st->dev_major = MAJOR(k.dev);
	st->dev_minor = MINOR(k.dev);
	st->blksize = (uint32_t)k.blksize;
	st->atime_nsec = (uint32_t)k.atime.tv_nsec;
	st->mtime_nsec = (uint32_t)k.mtime.tv_nsec;
	st->ctime_nsec = (uint32_t)k.ctime.tv_nsec;
	st->ino = k.ino;
	st->size = k.size;
	st->blocks = (int64_t)k.blocks;
	st->atime_sec = k.atime.tv_sec;
	st->mtime_sec = k.mtime.tv_sec;
	st->ctime_sec = k.ctime.tv_sec;
}

/* An open recorded: out of the way of the open that is not. */
__attribute__((noinline, cold)) int recorded_open(const char *name,
						  const char *path, int flags)
{
	// Read before the open, so that the event's length covers the open itself.
	uint64_t start = kx::trace_now();
	int fd = kx::do_sys_open(path, flags);
	// Only an open of the media device that succeeded reports the bindings as cleared. The path is
	// tested for null first because strcmp can't take null, while the open above is given the path
	// unchecked.
	if (fd >= 0 && path && strcmp(path, MEDIA_DEVICE_PATH) == 0)
		kx::trace_bindings_cleared();
	kx::trace_args args;
	args.a[0] = { "flags", flags };
	args.a[1] = { "result", fd };
	// Failed opens are recorded too, with the negative result in the arguments and a placeholder
	// text for a null path.
	kx::trace_complete("kit", name, start, args, path ? path : "(null)");
	return fd;
}

/* An open as a complete event, its path the event's text. */
int traced_open(const char *name, const char *path, int flags)
{
	// With tracing off the open costs only this test: no clock is read and no arguments are built.
	if (!kx::trace_on())
		return kx::do_sys_open(path, flags);
	return recorded_open(name, path, flags);
}

} /* namespace */

extern "C" int host_open(const char *path)
{
	kx::errno_kept kept;
	// This call has no flags argument and asks for reading and writing; a caller that wants
	// another access mode uses host_open_flags.
	return traced_open("host_open", path, O_RDWR);
}

extern "C" int host_open_flags(const char *path, int flags)
{
	kx::errno_kept kept;
	return traced_open("host_open_flags", path, flags);
}

extern "C" int host_close(int fd)
{
	kx::errno_kept kept;
	// The empty name and 0 fill the second argument's place, since a close has only its descriptor
	// to record. The lambda's result comes back through trace_call as the call's own.
	return kx::trace_call("kit", "host_close", "fd", fd, "", 0,
			      [&] { return kx::sys_close(fd); });
}

extern "C" long host_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	kx::errno_kept kept;
	long ret = kx::trace_call("kit", "host_ioctl", "fd", fd, "cmd", cmd,
				  [&] { return kx::sys_ioctl(fd, cmd, arg); });
	// Done after the ioctl because it needs the result. Failed commands are passed on as well,
	// with ret telling them apart.
	if (kx::trace_on())
		kx::trace_binding_command(cmd, arg, ret);
	return ret;
}

extern "C" int host_poll(int fd)
{
	kx::errno_kept kept;
	return kx::trace_call("kit", "host_poll", "fd", fd, "", 0,
			      [&] { return kx::sys_poll_mask(fd); });
}

extern "C" int host_poll_wait(int fd, int events, long timeout_ms)
{
	kx::errno_kept kept;
	return kx::trace_call(
		"kit", "host_poll_wait", "fd", fd, "timeout", timeout_ms,
		[&] { return kx::sys_poll_wait(fd, events, timeout_ms); });
}

extern "C" int host_poll_watch(int fd, int events, host_poll_wake_fn wake,
			       void *arg, struct host_poll_watch **watch)
{
	kx::errno_kept kept;
	// Starts null so that the caller's handle is null when the call below sets none. The handle is
	// stored whatever the mask says, so watch must point to writable storage, and it is stored
	// only after sys_poll_watch returns: a wake function running earlier can't rely on it.
	kx::poll_watch *w = nullptr;
	int mask = kx::trace_call(
		"kit", "host_poll_watch", "fd", fd, "events", events,
		[&] { return kx::sys_poll_watch(fd, events, wake, arg, &w); });
	*watch = reinterpret_cast<struct host_poll_watch *>(w);
	return mask;
}

extern "C" int host_poll_watch_mask(struct host_poll_watch *watch)
{
	kx::errno_kept kept;
	// The kit's handle is the kernel side's poll_watch pointer under an opaque type, so the cast
	// just undoes the one in host_poll_watch. Only a handle obtained there may be passed.
	return kx::poll_watch_mask(reinterpret_cast<kx::poll_watch *>(watch));
}

extern "C" void host_poll_watch_end(struct host_poll_watch *watch)
{
	kx::errno_kept kept;
	kx::poll_watch_end(reinterpret_cast<kx::poll_watch *>(watch));
}

extern "C" int host_fasync(int fd, int on)
{
	kx::errno_kept kept;
	return kx::trace_call("kit", "host_fasync", "fd", fd, "on", on,
			      [&] { return kx::sys_fasync(fd, on); });
}

extern "C" int host_fsetown(int fd, int pid)
{
	kx::errno_kept kept;
	// The owner and the signal go through the same function: false sets the owner from pid, and
	// true, in host_fsetsig, sets the signal.
	return kx::trace_call("kit", "host_fsetown", "fd", fd, "pid", pid,
			      [&] { return kx::sys_fown(fd, false, pid); });
}

extern "C" int host_fsetsig(int fd, int sig)
{
	kx::errno_kept kept;
	return kx::trace_call("kit", "host_fsetsig", "fd", fd, "sig", sig,
			      [&] { return kx::sys_fown(fd, true, sig); });
}

extern "C" long host_read(int fd, void *buf, unsigned long count)
{
	kx::errno_kept kept;
	// The cast to a signed count is for the trace record only; sys_read gets the count unchanged.
	return kx::trace_call(
		"kit", "host_read", "fd", fd, "count", (long long)count,
		[&] { return kx::sys_read(fd, (char *)buf, count); });
}

extern "C" long host_write(int fd, const void *buf, unsigned long count)
{
	kx::errno_kept kept;
	return kx::trace_call(
		"kit", "host_write", "fd", fd, "count", (long long)count,
		[&] { return kx::sys_write(fd, (const char *)buf, count); });
}

extern "C" long long host_lseek(int fd, long long offset, int whence)
{
	kx::errno_kept kept;
	return kx::trace_call(
		"kit", "host_lseek", "fd", fd, "offset", offset,
		[&] { return kx::sys_lseek(fd, offset, whence); });
}

extern "C" long host_pread(int fd, void *buf, unsigned long count,
			   long long offset)
{
	kx::errno_kept kept;
	// The event has room for two arguments here, so the offset is passed to the read but not
	// recorded.
	return kx::trace_call(
		"kit", "host_pread", "fd", fd, "count", (long long)count, [&] {
			return kx::sys_pread64(fd, (char *)buf, count, offset);
		});
}

extern "C" long host_pwrite(int fd, const void *buf, unsigned long count,
			    long long offset)
{
	kx::errno_kept kept;
	return kx::trace_call(
		"kit", "host_pwrite", "fd", fd, "count", (long long)count, [&] {
			return kx::sys_pwrite64(fd, (const char *)buf, count,
						offset);
		});
}

extern "C" int host_fstat(int fd, struct host_stat *st)
{
	kx::errno_kept kept;
	if (!st)
		return -EFAULT;
	// Left uninitialised, so it may be read only after vfs_fstat returns 0. On an error the
	// caller's st keeps its old contents.
	struct kx::kstat k;
	int err = kx::vfs_fstat(fd, &k);
	if (err == 0)
		to_host_stat(k, st);
	return err;
}

extern "C" int host_stat(const char *path, struct host_stat *st)
{
	kx::errno_kept kept;
	if (!st)
		return -EFAULT;
	struct kx::kstat k;
	int err = kx::vfs_stat(path, &k);
	if (err == 0)
		to_host_stat(k, st);
	return err;
}

extern "C" unsigned host_node_count(void)
{
	kx::errno_kept kept;
	return kx::node_count();
}

extern "C" long host_node_path(unsigned index, char *buf, unsigned long size)
{
	kx::errno_kept kept;
	std::string path;
	// An index that names no node ends a walk with -ENOENT. Such a walk can rely on this result
	// instead of an earlier host_node_count, which may be out of date if nodes come or go.
	if (!kx::node_path(index, &path))
		return -ENOENT;
	if (buf && size > 0) {
		// Cuts the path to leave room for the terminator: a 10-character path with size 5 gives 4
		// characters, and the result is still 10.
		size_t n = path.size() < size - 1 ? path.size() : size - 1;
		memcpy(buf, path.data(), n);
		buf[n] = '\0';
	}
	return (long)path.size();
}

extern "C" void host_cred_set(uint32_t uid, uint32_t gid)
{
	kx::errno_kept kept;
	kx::set_current_ids((uid_t)uid, (gid_t)gid);
}

extern "C" void host_node_owner_set(uint32_t uid, uint32_t gid)
{
	kx::errno_kept kept;
	kx::set_node_owner((uid_t)uid, (gid_t)gid);
}

/* The kit's watcher is the files' own kind of function. */
static_assert(std::is_same_v<host_node_watch_fn, kx::node_watch_fn>);

extern "C" void host_node_watch(host_node_watch_fn fn)
{
	kx::errno_kept kept;
	kx::node_watch(fn);
}
