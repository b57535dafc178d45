/*
 * The sleeping locks' debug checks: the registry of the module's mutexes,
 * found again when its memory goes, and whether the checks still report.
 */
#ifndef PLATFORM_KERNEL_LOCKS_H
#define PLATFORM_KERNEL_LOCKS_H

#include <atomic>
#include <cstddef>
#include <set>

#include "platform/thread_safety.h"

struct mutex;

namespace kx
{

struct locks_state {
	host_mutex lock;
	/* The mutexes initialised in a module's memory. */
	std::set<const struct mutex *> module_mutexes GUARDED_BY(lock);
	/* Cleared by the first report: the kernel reports the first
	 * finding only, the checks' later view being suspect. */
	std::atomic<bool> debug_locks{ true };
};

/* The checks report again; no module mutex known. */
void reset_locks();
/* The memory [from, from + len) goes: a mutex still held in it is
 * reported. */
void debug_check_no_locks_freed(const void *from, size_t len);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_LOCKS_H */
