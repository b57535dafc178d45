/*
 * The program's descriptors that reach the module.
 *
 * Each open of the control device or the status file gets a descriptor of
 * the host kit and a real descriptor of the program's own: an open of
 * /dev/null with the program's flags, kept for as long as the program
 * keeps it.  The real descriptor is what the program holds, so it never
 * collides with the program's other descriptors; dup, fork and the flags
 * calls act on it as the kernel would, and the kit's descriptor is
 * reached through it.  Descriptors that share an open file (dup, dup2,
 * F_DUPFD) share one entry; the kit's descriptor is closed with the last
 * of them, as the kernel releases a file at its last close.
 */
#ifndef SIM_PRELOAD_REDIRECT_H
#define SIM_PRELOAD_REDIRECT_H

#include <atomic>
#include <cstdint>
#include <mutex>

namespace preload
{

enum file_kind { CONTROL_DEVICE, STATUS_FILE };

/* One open file of the module, shared by the descriptors that hold it. */
struct module_file {
	enum file_kind kind;
	int host_fd;
	/* The descriptors that hold it, and the calls running on it. */
	std::atomic<int> refs{ 1 };
	/* The file position and, for a seek of the status file, the kit's
	 * descriptor being replaced. */
	std::mutex lock;
	int64_t pos = 0;
};

/* The two paths that reach the module; null for any other. */
const char *module_path(const char *path, enum file_kind *kind);

/* Descriptors below this are looked up without a lock. */
const int quick_fd_limit = 1 << 16;
extern std::atomic<module_file *> quick_fds[quick_fd_limit];
extern std::atomic<int> far_fds;

/* Whether fd may be a module file: one load for the program's own. */
inline bool maybe_module_fd(int fd)
{
	if ((unsigned)fd < (unsigned)quick_fd_limit)
		return quick_fds[fd].load(std::memory_order_acquire) != nullptr;
	return fd >= 0 && far_fds.load(std::memory_order_acquire) != 0;
}

/* The module file fd holds, with a reference taken, or null. */
module_file *hold(int fd);
/* Whether fd holds a module file now. */
bool holds_module_file(int fd);
/* Gives a reference back; the last one closes the kit's descriptor.
 * errno stays as it was. */
void drop(module_file *f);

/* The map's lock, for calls that must change a real descriptor and the
 * map as one step (dup, dup2, close). */
std::unique_lock<std::mutex> lock_map();
/* With the map locked: the file fd holds (no reference taken). */
module_file *find_locked(int fd);
/* With the map locked: fd now holds f (a reference taken), or nothing.
 * The file fd held before, whose reference the caller must drop after
 * unlocking, or null. */
module_file *assign_locked(int fd, module_file *f);

/* Every entry between first and last forgotten (their descriptors were
 * closed at once); references dropped. */
void forget_range(unsigned first, unsigned last);

} /* namespace preload */

#endif /* SIM_PRELOAD_REDIRECT_H */
