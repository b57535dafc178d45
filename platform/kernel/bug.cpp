/* A driver's assertions: WARN reports the place, the caller and the
 * backtrace and goes on; BUG reports the place and then stores to address
 * 0, which the oops report takes from there, as the ARM kernel's __bug
 * does. */
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/bug.h"
#include "linux/printk.h"
#include "platform/errno_kept.h"
#include "platform/kernel/bug_report.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/oops.h"

namespace kx
{

void warn_report(const char *file, int line, uintptr_t caller, uintptr_t from,
		 const char *text)
{
	char where[256];
	describe_address(caller, where, sizeof(where), true);
	report_line(KERN_WARNING, "------------[ cut here ]------------");
	report_line(KERN_WARNING, "WARNING: at %s:%d %s()", file, line, where);
	if (text) {
		size_t n = strlen(text);
		if (n > 0 && text[n - 1] == '\n')
			n--;
		report_line(KERN_WARNING, "%.*s", (int)n, text);
	}
	char modules[256];
	modules_linked_in(modules, sizeof(modules));
	report_line(KERN_WARNING, "Modules linked in:%s", modules);
	report_backtrace(KERN_WARNING, from);
	report_end(KERN_WARNING);
}

} /* namespace kx */

extern "C" void warn_slowpath_null(const char *file, int line)
{
	kx::errno_kept keep;
	uintptr_t caller = (uintptr_t)__builtin_return_address(0);
	kx::warn_report(file, line, caller, caller, nullptr);
}

extern "C" void warn_slowpath_fmt(const char *file, int line, const char *fmt,
				  ...)
{
	kx::errno_kept keep;
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	uintptr_t caller = (uintptr_t)__builtin_return_address(0);
	kx::warn_report(file, line, caller, caller, text);
}

/* Read through a volatile pointer, so that the compiler emits the store
 * as it is instead of a trap of its own. */
static int *volatile bug_address = nullptr;

/* The store to address 0 is the point: the sanitizer's null check must
 * let it fault. */
extern "C" __attribute__((no_sanitize("null"))) void __bug(const char *file,
							   int line)
{
	kx::report_line(KERN_CRIT, "kernel BUG at %s:%d!", file, line);
	*bug_address = 0;
	/* A program whose own handler let the store pass. */
	abort();
}
