/* Module parameters: module_param(name, type, perm) makes a variable of the
 * module settable at load, "NAME=VALUE" among insmod's arguments, and
 * MODULE_PARM_DESC describes it for modinfo. */
#ifndef PLATFORM_LINUX_MODULEPARAM_H
#define PLATFORM_LINUX_MODULEPARAM_H

#include "linux/stat.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kernel_param;

struct kernel_param_ops {
	/* Parses val into the parameter (val is null when the name was
	 * given alone): 0, or a negative error number. */
	int (*set)(const char *val, const struct kernel_param *kp);
	/* Frees what set allocated, at unload; may be null. */
	void (*free)(void *arg);
};

/* One parameter; the loader finds a module's in section kx_param. */
struct kernel_param {
	const char *name;
	const struct kernel_param_ops *ops;
	u16 perm; /* kept for the source's sake: there is no sysfs */
	void *arg;
};

extern const struct kernel_param_ops param_ops_byte;
extern const struct kernel_param_ops param_ops_short;
extern const struct kernel_param_ops param_ops_ushort;
extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_long;
extern const struct kernel_param_ops param_ops_ulong;
extern const struct kernel_param_ops param_ops_bool;
/* A string: the parameter points to a copy of the value, freed at unload;
 * its initial value is the module's own. */
extern const struct kernel_param_ops param_ops_charp;

#ifdef __cplusplus
}
#endif

/* The variable's type must be the parameter's: a pointer of another type
 * does not initialise this one. */
#define __param_check(name, p, type) \
	static type *const __param_check_##name __attribute__((unused)) = (p)
#define param_check_byte(name, p) __param_check(name, p, unsigned char)
#define param_check_short(name, p) __param_check(name, p, short)
#define param_check_ushort(name, p) __param_check(name, p, unsigned short)
#define param_check_int(name, p) __param_check(name, p, int)
#define param_check_uint(name, p) __param_check(name, p, unsigned int)
#define param_check_long(name, p) __param_check(name, p, long)
#define param_check_ulong(name, p) __param_check(name, p, unsigned long)
#define param_check_bool(name, p) __param_check(name, p, bool)
#define param_check_charp(name, p) __param_check(name, p, char *)

#define __MODULE_PARM_TYPE(name, _type) MODULE_INFO(parmtype, #name ":" _type)

/* As the kernel, a parameter writable by everyone is refused. */
#define module_param_cb(name, ops, arg, perm)                                  \
	static const char __param_str_##name[] = #name;                        \
	static const struct kernel_param __param_##name __attribute__((        \
		section("kx_param"), used, aligned(sizeof(void *)))) = {       \
		__param_str_##name, ops,                                       \
		(u16)((perm) + 0 * sizeof(char[((perm) >= 0 &&                 \
						(perm) <= 0777 && !((perm)&2)) \
						       ? 1                     \
						       : -1])),                \
		arg                                                            \
	}

/* The type is pasted and quoted, never expanded: bool stays "bool" where
 * <stdbool.h> makes it a macro. */
#define module_param_named(name, value, type, perm)               \
	param_check_##type(name, &(value));                       \
	module_param_cb(name, &param_ops_##type, &(value), perm); \
	__MODULE_PARM_TYPE(name, #type)

#define module_param(name, type, perm)                           \
	param_check_##type(name, &(name));                       \
	module_param_cb(name, &param_ops_##type, &(name), perm); \
	__MODULE_PARM_TYPE(name, #type)

#endif /* PLATFORM_LINUX_MODULEPARAM_H */
