/* Loadable-module glue: start and stop, identity strings, symbol export,
 * module references.  The same for media_process, built into the kit, and
 * for a driver's own module (NAME.ko), which the kit's loader loads. */
#ifndef PLATFORM_LINUX_MODULE_H
#define PLATFORM_LINUX_MODULE_H

#include "linux/init.h"
#include "linux/moduleparam.h"
#include "linux/notifier.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's record: its name, start and stop.  The loader reaches start
 * and stop through it and knows a module's files by it (their operations'
 * owner).  In section kx_this_module, where the loader finds it in a
 * loaded object; hidden, so that every module's THIS_MODULE is its own. */
struct module {
	const char *name;
	int (*init)(void);
	void (*exit)(void);
};

extern struct module __this_module __attribute__((visibility("hidden")));
#define THIS_MODULE (&__this_module)

/* Module references: a file whose operations' owner is a module holds one
 * while it is open, and a module cannot be unloaded while any is held.
 * try_module_get is false once the module is being unloaded; both take a
 * null module (code built in) and do nothing. */
bool try_module_get(struct module *module);
void module_put(struct module *module);
/* The loaded module whose code or data holds addr; null for none. */
struct module *__module_address(unsigned long addr);

/* Told of every module's coming (before its init), life (after its init
 * succeeded) and going (after its exit, or after its init failed, before
 * its code is unmapped); data is the struct module. */
enum module_state {
	MODULE_STATE_LIVE,
	MODULE_STATE_COMING,
	MODULE_STATE_GOING,
};
int register_module_notifier(struct notifier_block *nb);
int unregister_module_notifier(struct notifier_block *nb);

#ifdef __cplusplus
}
#endif

/* The module's own data (.data and .bss of a module built in): the loader
 * gives it back its initial contents at every load.  A loaded module's
 * object is mapped afresh at every load and needs nothing. */
#define __moduledata __attribute__((section("kx_module_data")))
/* Declares data of the module's own that its other objects use: reached
 * directly, not through the tables of a position-independent build. */
#define __module_local __attribute__((visibility("hidden")))

#define __KX_CAT2(a, b) a##b
#define __KX_CAT(a, b) __KX_CAT2(a, b)

/* key=value strings that the loader and modinfo read, as a module's
 * .modinfo. */
#define MODULE_INFO(tag, info)                                             \
	static const char __KX_CAT(__kx_modinfo_, __COUNTER__)[]           \
		__attribute__((section("kx_modinfo"), used, aligned(1))) = \
			#tag "=" info

#define MODULE_DESCRIPTION(d) MODULE_INFO(description, d)
#define MODULE_VERSION(v) MODULE_INFO(version, v)
#define MODULE_LICENSE(l) MODULE_INFO(license, l)
#define MODULE_AUTHOR(a) MODULE_INFO(author, a)
#define MODULE_ALIAS(a) MODULE_INFO(alias, a)
#define MODULE_PARM_DESC(name, desc) MODULE_INFO(parm, #name ":" desc)

#ifdef __cplusplus
#define __KX_BEGIN_C extern "C" {
#define __KX_END_C \
	;          \
	}
#define __KX_STATIC_ASSERT static_assert
#else
#define __KX_BEGIN_C
#define __KX_END_C
#define __KX_STATIC_ASSERT _Static_assert
#endif

/* The module's name is the build's (media_process_add_module defines it);
 * without one the loader takes the file's name, less ".ko". */
#ifdef KBUILD_MODNAME
#define __KX_MODNAME_INFO MODULE_INFO(name, KBUILD_MODNAME);
#define __KX_MODNAME KBUILD_MODNAME
#else
#define __KX_MODNAME_INFO
#define __KX_MODNAME 0
#endif

/* Names the module's start, and defines its record: every module has one.
 * The stop is the one module_exit names, or none. */
#define module_init(initfn)                                                    \
	__KX_MODNAME_INFO                                                      \
	__KX_BEGIN_C                                                           \
	__attribute__((visibility("hidden"))) int init_module(void)            \
	{                                                                      \
		return initfn();                                               \
	}                                                                      \
	void cleanup_module(void) __attribute__((weak, visibility("hidden"))); \
	struct module __this_module __attribute__((section("kx_this_module"),  \
						   visibility("hidden"))) = {  \
		__KX_MODNAME, init_module, cleanup_module                      \
	} __KX_END_C

#define module_exit(exitfn)                                             \
	__KX_BEGIN_C                                                    \
	__attribute__((visibility("hidden"))) void cleanup_module(void) \
	{                                                               \
		exitfn();                                               \
	}                                                               \
	__KX_END_C                                                      \
	__KX_STATIC_ASSERT(sizeof(&exitfn) != 0, "module_exit: no function")

/* The functions the module offers to other modules: each name is kept in
 * kx_ksymtab_strings, which the loader reads to resolve other modules'
 * symbols (and media_process's build, to keep these, and only these,
 * global in its object).  In a loadable module (MODULE defined, as the
 * module flags do) the name also gets the version KX_EXPORTS, which the
 * link's version script keeps global while every other name goes
 * local. */
struct kernel_symbol {
	const char *name;
};

#ifdef MODULE
#define __KX_EXPORT_VERSION(sym) \
	__asm__(".symver " #sym ", " #sym "@@KX_EXPORTS")
#else
#define __KX_EXPORT_VERSION(sym) \
	__KX_STATIC_ASSERT(1, "built in: the object keeps its exports")
#endif

#define EXPORT_SYMBOL(sym)                                                   \
	__KX_STATIC_ASSERT(sizeof(&sym) != 0, "exported symbol must exist"); \
	__KX_EXPORT_VERSION(sym);                                            \
	static const char __kstrtab_##sym[] __attribute__((                  \
		section("kx_ksymtab_strings"), used, aligned(1))) = #sym;    \
	static const struct kernel_symbol __ksymtab_##sym __attribute__((    \
		section("kx_ksymtab"), used)) = { __kstrtab_##sym }
/* No licence is checked here: the same as EXPORT_SYMBOL. */
#define EXPORT_SYMBOL_GPL(sym) EXPORT_SYMBOL(sym)

#endif /* PLATFORM_LINUX_MODULE_H */
