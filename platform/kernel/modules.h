/*
 * media_process, built in: its start and stop, its data, its identity
 * strings and its exported symbols.
 */
#ifndef PLATFORM_KERNEL_MODULES_H
#define PLATFORM_KERNEL_MODULES_H

#include "platform/thread_safety.h"

struct module;

namespace kx
{

/* lock orders the module's start and stop, opens and resets; its
 * references and users are the list's (module_loader.h). */
struct module_state {
	host_mutex lock;
	bool loaded GUARDED_BY(lock) = false;
};

/* Runs the module's start: its result, or -EEXIST when loaded. */
int module_load();
/* Runs the module's stop: 0, -EBUSY while a file holds the module or
 * while it has no stop, -EWOULDBLOCK while a loaded module uses its
 * exports, -ENOENT when not loaded. */
int module_unload();
bool module_loaded();
/* The stop, with the module lock held. */
int unload_locked(struct module_state &ms) REQUIRES(ms.lock);
/* Whether the calling thread is inside the module's start or stop, where
 * the module lock is its own: the kit's calls that take that lock answer
 * without it. */
bool module_start_stop_here();

/* media_process as the list of modules holds it. */
struct builtin_module;
const builtin_module &media_process_module();

/* The "key=value" string of the module's for key; null when none. */
const char *module_info(const char *key);
/* Whether the module exports the named function. */
bool symbol_exported(const char *name);
/* Whether addr lies in the module's own data. */
bool module_data_contains(const void *addr);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_MODULES_H */
