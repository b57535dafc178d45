/*
 * Module parameters: the setters of each type, as the kernel's
 * kernel/params.c has them, and the parsing of insmod's arguments into a
 * loaded module's parameters (parse_args, next_arg, parameq there).
 *
 * Numbers are C's: decimal, 0x hexadecimal or 0 octal, with an optional
 * trailing newline; a value out of the type's range does not parse.  A
 * bool takes y, Y, 1, n, N or 0 by its first character, or nothing ("NAME"
 * alone sets it).  A charp points to a copy of its value, freed when it is
 * set again or the module is unloaded; at most 1024 bytes.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "linux/errno.h"
#include "linux/moduleparam.h"
#include "linux/printk.h"
#include "linux/slab.h"
#include "platform/kernel/module_loader.h"

namespace kx
{

namespace
{

/* strtol and strtoul as the kernel's strict forms take them: the whole
 * text, a newline at its end allowed. */
bool whole_number(const char *val, bool is_signed, long long *out,
		  unsigned long long *uout)
{
	if (!val || !*val)
		return false;
	std::string text(val);
	if (text.back() == '\n')
		text.pop_back();
	if (text.empty() || text[0] == ' ' || text[0] == '\t' ||
	    text[0] == '+' || (!is_signed && text[0] == '-'))
		return false;
	char *end = nullptr;
	int saved = errno;
	errno = 0;
	if (is_signed)
		*out = strtoll(text.c_str(), &end, 0);
	else
		*uout = strtoull(text.c_str(), &end, 0);
	bool ok = errno == 0 && end && *end == '\0';
	errno = saved;
	return ok;
}

template <typename T> int set_signed(const char *val, const kernel_param *kp)
{
	long long v;
	if (!whole_number(val, true, &v, nullptr) ||
	    v < (long long)std::numeric_limits<T>::min() ||
	    v > (long long)std::numeric_limits<T>::max())
		return -EINVAL;
	*(T *)kp->arg = (T)v;
	return 0;
}

template <typename T> int set_unsigned(const char *val, const kernel_param *kp)
{
	unsigned long long v;
	if (!whole_number(val, false, nullptr, &v) ||
	    v > (unsigned long long)std::numeric_limits<T>::max())
		return -EINVAL;
	*(T *)kp->arg = (T)v;
	return 0;
}

int set_bool(const char *val, const kernel_param *kp)
{
	if (!val)
		val = "1";
	switch (val[0]) {
	case 'y':
	case 'Y':
	case '1':
		*(bool *)kp->arg = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*(bool *)kp->arg = false;
		return 0;
	default:
		return -EINVAL;
	}
}

/* The copies charp parameters point to: only these are freed, not the
 * module's own initial strings. */
std::mutex charp_lock;
std::set<const void *> charp_copies;

void free_charp_value(char *value)
{
	{
		std::lock_guard<std::mutex> hold(charp_lock);
		if (!charp_copies.erase(value))
			return;
	}
	kfree(value);
}

int set_charp(const char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	if (strlen(val) > 1024) {
		printk(KERN_ERR "%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	char *copy = (char *)kmalloc(strlen(val) + 1, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	strcpy(copy, val);
	free_charp_value(*(char **)kp->arg);
	{
		std::lock_guard<std::mutex> hold(charp_lock);
		charp_copies.insert(copy);
	}
	*(char **)kp->arg = copy;
	return 0;
}

void free_charp(void *arg)
{
	free_charp_value(*(char **)arg);
}

/* Parameter names match with '-' and '_' taken as one. */
bool parameq(const char *a, const char *b)
{
	for (; *a && *b; a++, b++) {
		char ca = *a == '-' ? '_' : *a, cb = *b == '-' ? '_' : *b;
		if (ca != cb)
			return false;
	}
	return *a == *b;
}

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
	       c == '\r';
}

/* Cuts the next "param=value" off args, as the kernel's next_arg: quotes
 * may enclose the value or the whole word, and are dropped. */
char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;
	char *next;

	if (*args == '"') {
		args++;
		in_quote = quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (is_space(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}
	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';
	if (args[i]) {
		args[i] = '\0';
		next = args + i + 1;
	} else {
		next = args + i;
	}
	while (is_space(*next))
		next++;
	return next;
}

} /* namespace */

int parse_module_args(const char *modname, const char *args,
		      const struct kernel_param *params, size_t count)
{
	if (!args)
		return 0;
	std::string copy(args);
	char *p = copy.data();
	while (is_space(*p))
		p++;
	while (*p) {
		char *param, *val;
		p = next_arg(p, &param, &val);
		const struct kernel_param *kp = nullptr;
		for (size_t i = 0; i < count && !kp; i++)
			if (parameq(param, params[i].name))
				kp = &params[i];
		if (!kp) {
			printk(KERN_ERR "%s: Unknown parameter `%s'\n", modname,
			       param);
			return -EINVAL;
		}
		/* Only a bool takes its name alone. */
		int err = !val && kp->ops != &param_ops_bool
				  ? -EINVAL
				  : kp->ops->set(val, kp);
		if (err == -ENOSPC) {
			printk(KERN_ERR "%s: `%s' too large for parameter "
					"`%s'\n",
			       modname, val ? val : "", param);
			return err;
		}
		if (err) {
			printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n",
			       modname, val ? val : "", param);
			return err;
		}
	}
	return 0;
}

void free_module_params(const struct kernel_param *params, size_t count)
{
	for (size_t i = 0; i < count; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}

} /* namespace kx */

extern "C" {
const struct kernel_param_ops param_ops_byte = {
	kx::set_unsigned<unsigned char>, nullptr
};
const struct kernel_param_ops param_ops_short = { kx::set_signed<short>,
						  nullptr };
const struct kernel_param_ops param_ops_ushort = {
	kx::set_unsigned<unsigned short>, nullptr
};
const struct kernel_param_ops param_ops_int = { kx::set_signed<int>, nullptr };
const struct kernel_param_ops param_ops_uint = { kx::set_unsigned<unsigned int>,
						 nullptr };
const struct kernel_param_ops param_ops_long = { kx::set_signed<long>,
						 nullptr };
const struct kernel_param_ops param_ops_ulong = {
	kx::set_unsigned<unsigned long>, nullptr
};
const struct kernel_param_ops param_ops_bool = { kx::set_bool, nullptr };
const struct kernel_param_ops param_ops_charp = { kx::set_charp,
						  kx::free_charp };
}
