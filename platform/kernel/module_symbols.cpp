/*
 * What a module may use from outside: the kernel services the platform
 * defines (kernel_services.def), the C library's checked and versioned
 * forms of them, the compiler's helpers and a sanitizer's calls.
 */
#include "platform/kernel/module_symbols.h"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <unordered_map>

#include "linux/clk.h"
#include "linux/completion.h"
#include "linux/delay.h"
#include "linux/dma-mapping.h"
#include "linux/interrupt.h"
#include "linux/io.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/kfifo.h"
#include "linux/kthread.h"
#include "linux/list.h"
#include "linux/miscdevice.h"
#include "linux/mm.h"
#include "linux/module.h"
#include "linux/mutex.h"
#include "linux/platform_device.h"
#include "linux/printk.h"
#include "linux/proc_fs.h"
#include "linux/semaphore.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/string.h"
#include "linux/time.h"
#include "linux/timer.h"
#include "linux/tracepoint.h"
#include "linux/uaccess.h"
#include "linux/wait.h"
#include "linux/workqueue.h"

namespace kx
{

namespace
{

struct kernel_service {
	const char *name;
	/* Taken so that a program that loads modules links each one in. */
	uintptr_t address;
};

#define KX_SERVICE(n) { #n, (uintptr_t)&n },
/* The C library's are there in any case (and overloaded in C++). */
#define KX_LIBC_SERVICE(n) { #n, 0 },
const kernel_service kernel_services[] = {
#include "platform/kernel/kernel_services.def"
};
#undef KX_SERVICE
#undef KX_LIBC_SERVICE

const std::unordered_map<std::string, uintptr_t> &service_table()
{
	static const std::unordered_map<std::string, uintptr_t> table = [] {
		std::unordered_map<std::string, uintptr_t> t;
		for (const kernel_service &s : kernel_services)
			t.emplace(s.name, s.address);
		return t;
	}();
	return table;
}

bool starts_with(const std::string &s, const char *prefix)
{
	return s.compare(0, strlen(prefix), prefix) == 0;
}

} /* namespace */

/* A kernel service, or the C library's checked or versioned form of one
 * that the compiler calls in its place (__memcpy_chk, __isoc99_sscanf). */
bool is_kernel_service(const std::string &name)
{
	const auto &table = service_table();
	if (table.count(name))
		return true;
	std::string base = name;
	for (const char *prefix : { "__isoc99_", "__isoc23_" })
		if (starts_with(base, prefix))
			base = base.substr(strlen(prefix));
	if (starts_with(base, "__") && base.size() > 6 &&
	    base.compare(base.size() - 4, 4, "_chk") == 0)
		base = base.substr(2, base.size() - 6);
	return base != name && table.count(base);
}

/* What the compiler's own code needs: the kernel provides it too. */
bool is_compiler_helper(const std::string &name)
{
	return starts_with(name, "__aeabi_") || name == "__stack_chk_fail" ||
	       name == "__stack_chk_guard";
}

/* What a sanitizer's instrumentation calls, in builds that have one. */
bool is_instrumentation(const std::string &name)
{
	for (const char *prefix :
	     { "__asan_", "__ubsan_", "__tsan_", "__sanitizer_", "__sancov_",
	       "__lsan_", "__msan_" })
		if (starts_with(name, prefix))
			return dlsym(RTLD_DEFAULT, name.c_str()) != nullptr;
	return false;
}

/* The weak references of the C run-time's start files in every shared
 * object; nothing of the module's own. */
bool is_start_file_reference(const std::string &name)
{
	static const char *const names[] = {
		"__cxa_finalize",
		"__gmon_start__",
		"_ITM_registerTMCloneTable",
		"_ITM_deregisterTMCloneTable",
		"_Jv_RegisterClasses",
		"__register_frame_info",
		"__deregister_frame_info",
	};
	for (const char *n : names)
		if (name == n)
			return true;
	return false;
}

} /* namespace kx */
