/* Loadable-module glue: start and stop, identity strings, symbol export. */
#ifndef PLATFORM_LINUX_MODULE_H
#define PLATFORM_LINUX_MODULE_H

/* The module's record: its name, start and stop.  Besides its exports the
 * only name of the module that is visible outside its object, as in every
 * kernel module: the loader reaches start and stop through it. */
struct module {
	const char *name;
	int (*init)(void);
	void (*exit)(void);
};

extern "C" struct module __this_module;
#define THIS_MODULE (&__this_module)

/* The module's own data (.data and .bss of a loaded module): the loader
 * gives it back its initial contents at every load. */
#define __moduledata __attribute__((section("kx_module_data")))
/* Declares data of the module's own that its other objects use: reached
 * directly, not through the tables of a position-independent build. */
#define __module_local __attribute__((visibility("hidden")))

#define __KX_CAT2(a, b) a##b
#define __KX_CAT(a, b) __KX_CAT2(a, b)

/* key=value strings that the loader reads, as a module's .modinfo. */
#define MODULE_INFO(tag, info)                                             \
	static const char __KX_CAT(__kx_modinfo_, __COUNTER__)[]           \
		__attribute__((section("kx_modinfo"), used, aligned(1))) = \
			#tag "=" info

#define MODULE_DESCRIPTION(d) MODULE_INFO(description, d)
#define MODULE_VERSION(v) MODULE_INFO(version, v)
#define MODULE_LICENSE(l) MODULE_INFO(license, l)

/* Names the module's start and stop; the module's name is the build's. */
#define module_init(initfn)                                          \
	extern "C" {                                                 \
	int init_module(void)                                        \
	{                                                            \
		return initfn();                                     \
	}                                                            \
	void cleanup_module(void) __attribute__((weak));             \
	struct module __this_module = { KBUILD_MODNAME, init_module, \
					cleanup_module };            \
	}

#define module_exit(exitfn)                  \
	extern "C" void cleanup_module(void) \
	{                                    \
		exitfn();                    \
	}

/* The functions the module offers to other drivers: each name is kept in
 * kx_ksymtab_strings, which the build also reads to keep these, and only
 * these, global in the module's object. */
struct kernel_symbol {
	const char *name;
};

#define EXPORT_SYMBOL(sym)                                                \
	static_assert(sizeof(&sym) != 0, "exported symbol must exist");   \
	static const char __kstrtab_##sym[] __attribute__((               \
		section("kx_ksymtab_strings"), used, aligned(1))) = #sym; \
	static const struct kernel_symbol __ksymtab_##sym __attribute__(( \
		section("kx_ksymtab"), used)) = { __kstrtab_##sym }

#endif /* PLATFORM_LINUX_MODULE_H */
