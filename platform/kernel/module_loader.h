/*
 * The kernel's list of modules: drivers' modules (NAME.ko), loaded from
 * their files, and media_process, built in (its code linked, its data
 * given back at each load), one entry each in the order of their loads.
 * The list owns what the kernel's module code keeps of each: its name,
 * size, exports, .modinfo strings, the modules it uses and that use it,
 * the references its files hold, its coming and going (the notifiers).
 *
 * Internal to the platform layer: not installed.  The host kit's calls
 * (platform/host/module_tools.cpp) are made of these.
 */
#ifndef PLATFORM_KERNEL_MODULE_LOADER_H
#define PLATFORM_KERNEL_MODULE_LOADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct module;
struct kernel_param;

namespace kx
{

/* A module linked into the program, as the list holds it while it is
 * loaded (modules.cpp describes media_process). */
struct builtin_module {
	struct module *record;
	/* Its .modinfo: key=value strings, with zeros between them. */
	const char *modinfo_begin, *modinfo_end;
	/* Its exports (EXPORT_SYMBOL). */
	std::vector<std::string> (*exports)();
	unsigned long (*size)();
	/* Its removal, as delete_module asks for it: the same results. */
	int (*unload)();
};

/* ---- Loading and removing ---------------------------------------------- */

/* Loads a driver's module file and runs its init, as init_module: 0 or
 * the kernel's error, with its log lines (as the kit's host_insmod
 * documents them). */
int load_module(const char *path, const char *params);
/* Runs a module's exit and removes it, as delete_module with O_NONBLOCK
 * (rmmod's way): 0; -ENOENT for no such module; -EWOULDBLOCK while other
 * modules use it; -EBUSY while a reference is held, or for an init
 * without an exit.  The built-in module goes through its unload. */
int delete_module(const char *name);

/* The built-in module's coming (its entry, the notifiers told), life and
 * going, for its start and stop.  builtin_try_stop checks and closes it
 * to references at once: 0, -EWOULDBLOCK while modules use its exports,
 * -EBUSY while a reference is held. */
int builtin_coming(const builtin_module &b);
void builtin_live(struct module *record);
int builtin_try_stop(struct module *record);
void builtin_gone(struct module *record);

/* ---- What lsmod and modinfo show ---------------------------------------- */

struct module_view {
	std::string name;
	std::string filename; /* "(builtin)" for one linked in */
	unsigned long size = 0;
	int use_count = 0;		  /* references and users */
	std::vector<std::string> users;	  /* the newest first */
	std::vector<std::string> depends; /* the modules it uses */
	std::vector<std::string> modinfo; /* key=value */
};

/* The index-th loaded module, the newest first: false past the last. */
bool module_view_at(size_t index, module_view *view);
/* A loaded module by its name. */
bool module_view_named(const std::string &name, module_view *view);
/* The built-in module, loaded or not, as its file would show it. */
bool builtin_view_named(const std::string &name, module_view *view);
/* A module's file, as modinfo reads it: 0, -ENOENT and the like, -EISDIR,
 * -ENOEXEC (no module there); its depends as the loaded modules and the
 * built-in one would meet its needs. */
int module_file_view(const char *path, module_view *view);
/* The name of the loaded module whose code or data holds addr: false for
 * none. */
bool module_name_of_address(uintptr_t addr, std::string *name);

/* ---- What the rest of the platform asks --------------------------------- */

/* References of a module's files (try_module_get): false once the module
 * is going.  An owner that is no module in the list (the caller's own
 * code) counts nothing. */
bool module_get(struct module *owner);
void module_put(struct module *owner);
/* From now on no module hands out a reference (a reset). */
void modules_refuse_refs();
/* Removes every driver's module, the newest first, running each one's
 * exit where it has one: a reset, after every file was closed.  The
 * built-in one stays for its own stop. */
void unload_all_modules();

/* The function around an address in a loaded module's code. */
struct module_symbol {
	const char *module;
	const char *name; /* null when no symbol covers the address */
	uintptr_t offset;
	uintptr_t size;
};
/* Whether addr lies in a loaded module's code, with its symbol.  For the
 * fault report: takes no lock that a faulting thread could hold, and
 * allocates nothing. */
bool module_text_symbol(uintptr_t addr, struct module_symbol *sym);
/* The loaded modules' names, the newest first, each after a space, as
 * "Modules linked in:" lists them.  Same conditions. */
void modules_linked_in(char *buf, size_t len);

/* Module parameters (moduleparam.cpp).  Sets a module's parameters from
 * insmod's arguments ("NAME=VALUE ..."), as the kernel's parse_args: 0,
 * or -22 (a parameter the module lacks, a value that does not parse), -28
 * (a string too long) or a setter's error, with the kernel's log line. */
int parse_module_args(const char *modname, const char *args,
		      const struct kernel_param *params, size_t count);
/* Frees what the parameters' setters allocated (charp copies). */
void free_module_params(const struct kernel_param *params, size_t count);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_MODULE_LOADER_H */
