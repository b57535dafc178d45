/* media_process, built in: its start and stop, its data given back at
 * each load, its identity strings and its exported symbols; the list of
 * modules (module_loader.cpp) holds it while it is loaded. */
#include "platform/kernel/modules.h"

#include <cstring>
#include <string>
#include <vector>

#include "linux/errno.h"
#include "linux/module.h"
#include "platform/in_progress.h"
#include "platform/kernel/locks.h"
#include "platform/kernel/log.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/oops.h"
#include "platform/machine.h"

/* The module is reached through its record, THIS_MODULE: the one name of
 * its object kept global beside its exports, so that referring to it links
 * the whole module in.  Section bounds that the linker defines for the
 * module's sections: */
extern "C" char __start_kx_module_data[], __stop_kx_module_data[];
extern "C" const char __start_kx_modinfo[], __stop_kx_modinfo[];
extern "C" const struct kernel_symbol __start_kx_ksymtab[], __stop_kx_ksymtab[];
/* The module's code, when its link gathered it (see oops.cpp). */
extern "C" const char __start_kx_module_text[] __attribute__((weak));
extern "C" const char __stop_kx_module_text[] __attribute__((weak));

namespace kx
{

namespace
{

/* The module's starts and stops running on this thread: inside them the
 * thread holds the module lock already. */
thread_local int starts_stops;

/* The module's data as the loader first found it: what every load starts
 * from, as a fresh load of a module's image would. */
const std::vector<char> &initial_module_data()
{
	static const std::vector<char> image(__start_kx_module_data,
					     __stop_kx_module_data);
	return image;
}

/* Taken before main, before anything can have touched the data. */
const bool initial_module_data_taken = (initial_module_data(), true);

void restore_module_data()
{
	const std::vector<char> &image = initial_module_data();
	if (!image.empty())
		memcpy(__start_kx_module_data, image.data(), image.size());
}

/* Inside the module's start or stop this thread holds the module lock,
 * taken in a frame the analysis does not see from here. */
bool loaded_here() NO_THREAD_SAFETY_ANALYSIS
{
	return machine().module.loaded;
}

} /* namespace */

bool module_start_stop_here()
{
	return starts_stops > 0;
}

namespace
{

std::vector<std::string> media_process_exports()
{
	std::vector<std::string> names;
	for (const struct kernel_symbol *s = __start_kx_ksymtab;
	     s < __stop_kx_ksymtab; s++)
		names.emplace_back(s->name);
	return names;
}

unsigned long media_process_size()
{
	return (unsigned long)(__stop_kx_module_text - __start_kx_module_text) +
	       (unsigned long)(__stop_kx_module_data - __start_kx_module_data);
}

} /* namespace */

const builtin_module &media_process_module()
{
	static const builtin_module b = {
		.record = THIS_MODULE,
		.modinfo_begin = __start_kx_modinfo,
		.modinfo_end = __stop_kx_modinfo,
		.exports = media_process_exports,
		.size = media_process_size,
		.unload = module_unload,
	};
	return b;
}

/* The stop, when no file holds the module.  Module lock held. */
int unload_locked(struct module_state &ms)
{
	if (!ms.loaded)
		return -ENOENT;
	/* A module without a stop cannot be unloaded. */
	if (!THIS_MODULE->exit)
		return -EBUSY;
	/* Checked and closed to new references at once: an open either
	 * holds its reference before or fails after.  So are the modules
	 * that use its exports. */
	int err = builtin_try_stop(THIS_MODULE);
	if (err)
		return err;
	{
		in_progress<int> stopping(starts_stops);
		THIS_MODULE->exit();
	}
	builtin_gone(THIS_MODULE);
	/* The module's memory goes: no lock in it may still be held. */
	debug_check_no_locks_freed(
		__start_kx_module_data,
		(size_t)(__stop_kx_module_data - __start_kx_module_data));
	ms.loaded = false;
	return 0;
}

int module_load()
{
	/* The module is coming: already there, as the kernel finds it. */
	if (module_start_stop_here())
		return -EEXIST;
	struct module_state &ms = machine().module;
	host_lock hold(ms.lock);
	if (ms.loaded)
		return -EEXIST;
	(void)initial_module_data_taken;
	oops_install();
	restore_module_data();
	log_mark_load();
	int err = builtin_coming(media_process_module());
	if (err)
		return err;
	{
		in_progress<int> starting(starts_stops);
		err = THIS_MODULE->init();
	}
	if (err) {
		builtin_gone(THIS_MODULE);
		return err;
	}
	ms.loaded = true;
	builtin_live(THIS_MODULE);
	return 0;
}

int module_unload()
{
	/* Neither a module coming nor one going can be unloaded. */
	if (module_start_stop_here())
		return -EBUSY;
	struct module_state &ms = machine().module;
	host_lock hold(ms.lock);
	return unload_locked(ms);
}

bool module_loaded()
{
	if (module_start_stop_here())
		return loaded_here();
	struct module_state &ms = machine().module;
	host_lock hold(ms.lock);
	return ms.loaded;
}

const char *module_info(const char *key)
{
	if (strcmp(key, "name") == 0)
		return THIS_MODULE->name;
	size_t klen = strlen(key);
	/* key=value strings, with padding zeros between them. */
	const char *p = __start_kx_modinfo;
	while (p < __stop_kx_modinfo) {
		if (*p == '\0') {
			p++;
			continue;
		}
		if (strncmp(p, key, klen) == 0 && p[klen] == '=')
			return p + klen + 1;
		p += strlen(p) + 1;
	}
	return nullptr;
}

bool symbol_exported(const char *name)
{
	for (const struct kernel_symbol *s = __start_kx_ksymtab;
	     s < __stop_kx_ksymtab; s++)
		if (strcmp(s->name, name) == 0)
			return true;
	return false;
}

bool module_data_contains(const void *addr)
{
	const char *p = (const char *)addr;
	return p >= __start_kx_module_data && p < __stop_kx_module_data;
}

} /* namespace kx */
extern "C" bool try_module_get(struct module *module)
{
	return !module || kx::module_get(module);
}

extern "C" void module_put(struct module *module)
{
	if (module)
		kx::module_put(module);
}
