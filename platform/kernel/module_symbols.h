/*
 * What a module may use from outside itself, besides the exports of the
 * modules in the list.
 *
 * Internal to the platform layer: not installed.
 */
#ifndef PLATFORM_KERNEL_MODULE_SYMBOLS_H
#define PLATFORM_KERNEL_MODULE_SYMBOLS_H

#include <string>

namespace kx
{

/* A kernel service, or the C library's checked or versioned form of one
 * that the compiler calls in its place (__memcpy_chk, __isoc99_sscanf). */
bool is_kernel_service(const std::string &name);
/* What the compiler's own code needs: the kernel provides it too. */
bool is_compiler_helper(const std::string &name);
/* What a sanitizer's instrumentation calls, in builds that have one. */
bool is_instrumentation(const std::string &name);
/* The weak references of the C run-time's start files in every shared
 * object; nothing of the module's own. */
bool is_start_file_reference(const std::string &name);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_MODULE_SYMBOLS_H */
