/* The map from the program's descriptors to the module's files. */
#include "redirect.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <unordered_map>
#include <vector>

#include "media_host.h"
#include "media_process.h"
#include "program_memory.h"

namespace preload
{

// Maps descriptors to module files: low numbers in an array of atomics, the rest in a hash map
// made on first use. Each entry owns one reference to its file, hold takes another for the length
// of a call, and drop closes the host file when the last goes. Changes are made under map_lock,
// and the functions named _locked expect the caller to have it already, through lock_map.
std::atomic<module_file *> quick_fds[quick_fd_limit];
std::atomic<int> far_fds{ 0 };

namespace
{

std::mutex map_lock;
/* Descriptors at or above quick_fd_limit, under the lock. */
std::unordered_map<int, module_file *> *far_map;

/* A fork copies the map in whatever state another thread left it: the
 * child gets it whole, unlocked. */
void lock_for_fork()
{
	map_lock.lock();
}

// Runs in parent and child alike, since each has its own copy of the locked mutex.
void unlock_after_fork()
{
	map_lock.unlock();
}

__attribute__((constructor(102))) void guard_fork()
{
	pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
}

} /* namespace */

// Matches the exact spelling only, and returns the constant rather than the caller's string; kind
// is left untouched when nothing matches.
const char *module_path(const char *path, enum file_kind *kind)
{
	if (!readable_path(path) || path[0] != '/')
		return nullptr;
	if (strcmp(path, MEDIA_DEVICE_PATH) == 0) {
		*kind = CONTROL_DEVICE;
		return MEDIA_DEVICE_PATH;
	}
	if (strcmp(path, MEDIA_PROC_PATH) == 0) {
		*kind = STATUS_FILE;
		return MEDIA_PROC_PATH;
	}
	return nullptr;
}

std::unique_lock<std::mutex> lock_map()
{
	return std::unique_lock<std::mutex>(map_lock);
}

module_file *find_locked(int fd)
{
	if (fd < 0)
		return nullptr;
	if (fd < quick_fd_limit)
		return quick_fds[fd].load(std::memory_order_relaxed);
	if (!far_map)
		return nullptr;
	auto it = far_map->find(fd);
	return it == far_map->end() ? nullptr : it->second;
}

// The entry's reference to the old file passes to the caller, who must drop it. A null f clears
// the entry; fd must not be negative.
module_file *assign_locked(int fd, module_file *f)
{
	module_file *old;
	if (f)
		f->refs.fetch_add(1, std::memory_order_relaxed);
	if (fd < quick_fd_limit)
		return quick_fds[fd].exchange(f, std::memory_order_acq_rel);
	if (!far_map)
		far_map = new std::unordered_map<int, module_file *>();
	auto it = far_map->find(fd);
	old = it == far_map->end() ? nullptr : it->second;
	if (f)
		(*far_map)[fd] = f;
	else if (it != far_map->end())
		far_map->erase(it);
	far_fds.store((int)far_map->size(), std::memory_order_release);
	return old;
}

module_file *hold(int fd)
{
	std::lock_guard<std::mutex> hold_map(map_lock);
	module_file *f = find_locked(fd);
	// Counted while the lock is held, so another thread cannot remove the entry and free the file
	// in between.
	if (f)
		f->refs.fetch_add(1, std::memory_order_relaxed);
	return f;
}

bool holds_module_file(int fd)
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return false;
	std::lock_guard<std::mutex> hold_map(map_lock);
	return find_locked(fd) != nullptr;
}

void drop(module_file *f)
{
	// fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
	if (!f || f->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
		return;
	int saved = errno;
	host_close(f->host_fd);
	delete f;
	errno = saved;
}

void forget_range(unsigned first, unsigned last)
{
	std::vector<module_file *> gone;
	{
		std::lock_guard<std::mutex> hold_map(map_lock);
		// Clamps to the array: a last of 4294967295 ends at quick_fd_limit - 1.
		unsigned end = last < (unsigned)quick_fd_limit - 1
				       ? last
				       : (unsigned)quick_fd_limit - 1;
		for (unsigned fd = first; fd <= end; fd++)
			if (module_file *f = quick_fds[fd].exchange(nullptr))
				gone.push_back(f);
		if (far_map) {
			for (auto it = far_map->begin();
			     it != far_map->end();) {
				if ((unsigned)it->first >= first &&
				    (unsigned)it->first <= last) {
					gone.push_back(it->second);
					it = far_map->erase(it);
				} else {
					++it;
				}
			}
			far_fds.store((int)far_map->size());
		}
	}
	// Dropped after the lock is released, so host_close does not run with the map locked.
	for (module_file *f : gone)
		drop(f);
}

} /* namespace preload */
