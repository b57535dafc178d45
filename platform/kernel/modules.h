/*
 * The module loader: start and stop, the module's data, its references,
 * its identity strings and its exported symbols.
 */
#ifndef PLATFORM_KERNEL_MODULES_H
#define PLATFORM_KERNEL_MODULES_H

#include "platform/thread_safety.h"

struct module;

namespace kx
{

/* lock orders loads, unloads, opens and resets.  refs_lock guards the
 * reference count and whether references can be taken, so that an
 * unload's check and an open's reference never interleave. */
struct module_state {
	host_mutex lock;
	bool loaded GUARDED_BY(lock) = false;
	host_mutex refs_lock ACQUIRED_AFTER(lock);
	bool live GUARDED_BY(refs_lock) = false;
	int refs GUARDED_BY(refs_lock) = 0;
	int users GUARDED_BY(refs_lock) =
		0; /* loaded modules that use its exports */
};

/* Runs the module's start: its result, or -EEXIST when loaded. */
int module_load();
/* Runs the module's stop: 0, -EBUSY while a file holds the module or
 * while it has no stop, -ENOENT when not loaded. */
int module_unload();
bool module_loaded();
/* The stop, with the module lock held. */
int unload_locked(struct module_state &ms) REQUIRES(ms.lock);
/* Whether the calling thread is inside the module's start or stop, where
 * the module lock is its own: the kit's calls that take that lock answer
 * without it. */
bool module_start_stop_here();

/* Module references held by open files (try_module_get/module_put):
 * false when the owner is not running, being started or stopped. */
bool module_get(struct module *owner);
void module_put(struct module *owner);
/* From now on no reference can be taken, until the next load. */
void module_refuse_refs();

/* The "key=value" string of the module's for key; null when none. */
const char *module_info(const char *key);
/* Whether the module exports the named function. */
bool symbol_exported(const char *name);
/* Whether addr lies in the module's own data. */
bool module_data_contains(const void *addr);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_MODULES_H */
