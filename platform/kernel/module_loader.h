/*
 * The loader of drivers' modules (NAME.ko) and what the rest of the
 * platform asks of it: references of the modules' files, the names of
 * their code for fault reports, their removal at a reset, and media_process
 * (built into the kit) as one module among them.
 *
 * Internal to the platform layer: not installed.
 */
#ifndef PLATFORM_KERNEL_MODULE_LOADER_H
#define PLATFORM_KERNEL_MODULE_LOADER_H

#include <cstddef>
#include <cstdint>

struct module;
struct kernel_param;

namespace kx
{

/* References of a loaded module's files (try_module_get): false once the
 * module is being removed.  known is false for an owner that is no loaded
 * module (the caller's own code): nothing is counted. */
bool loaded_module_get(struct module *owner, bool *known);
void loaded_module_put(struct module *owner);
/* From now on no loaded module hands out a reference (a reset). */
void loaded_modules_refuse_refs();
/* Removes every loaded module, the newest first, running each one's exit
 * where it has one: a reset, after every file was closed. */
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
/* The loaded modules' names, the newest first, media_process last, each
 * after a space, as "Modules linked in:" lists them.  Same conditions. */
void modules_linked_in(char *buf, size_t len);

/* media_process, built in: its place in the order of loads, and its users
 * (modules.cpp). */
unsigned long next_load_sequence();
bool builtin_module_use();
void builtin_module_unuse();
/* How many loaded modules use its exports. */
int builtin_module_users();
/* Its use count (references and users), size and load order, for lsmod:
 * false when it is not loaded. */
bool builtin_module_state(int *count, unsigned long *size,
			  unsigned long *sequence);
/* Whether media_process exports name. */
bool builtin_module_exports(const char *name);
/* Its modinfo strings, key=value one after another with zeros between. */
void builtin_module_info(const char **begin, const char **end);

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
