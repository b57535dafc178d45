/* The WARN report, for the platform's own checks that report as the
 * kernel's WARN does (the list checks). */
#ifndef PLATFORM_KERNEL_BUG_REPORT_H
#define PLATFORM_KERNEL_BUG_REPORT_H

#include <cstdint>

namespace kx
{

/* "------------[ cut here ]------------", "WARNING: at FILE:LINE
 * caller()", text if not null, the modules, and the backtrace of the
 * service called from the return address from. */
void warn_report(const char *file, int line, uintptr_t caller, uintptr_t from,
		 const char *text);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_BUG_REPORT_H */
