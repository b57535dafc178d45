/*
 * The time64 forms of stat, lstat, fstat and fstatat, which a 32-bit C
 * library gives programs built with 64-bit time (_TIME_BITS=64).  Built
 * with that setting itself, so that struct stat is their record and the
 * C library's headers give these definitions the time64 names
 * (__stat64_time64 and the others).  Only for 32-bit hosts.
 */
#if !defined(_TIME_BITS) || _TIME_BITS != 64
#error "build this file with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"
#endif

#include <dlfcn.h>

#include "real_libc.h"
#include "stat_forms.h"

using namespace preload;

namespace
{

template <typename Fn> Fn libc_time64(const char *name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using stat_fn = int (*)(const char *, struct stat *);
using fstat_fn = int (*)(int, struct stat *);
using fstatat_fn = int (*)(int, const char *, struct stat *, int);

/* Looked up at the first call: these are not the hot calls. */
stat_fn real_stat()
{
	static stat_fn fn = libc_time64<stat_fn>("__stat64_time64");
	return fn;
}

stat_fn real_lstat()
{
	static stat_fn fn = libc_time64<stat_fn>("__lstat64_time64");
	return fn;
}

fstat_fn real_fstat()
{
	static fstat_fn fn = libc_time64<fstat_fn>("__fstat64_time64");
	return fn;
}

fstatat_fn real_fstatat()
{
	static fstatat_fn fn = libc_time64<fstatat_fn>("__fstatat64_time64");
	return fn;
}

} /* namespace */

extern "C" {

PUBLIC int stat(const char *path, struct stat *st) noexcept
{
	return path_stat(AT_FDCWD, path, st, 0,
			 [&] { return real_stat()(path, st); });
}

PUBLIC int lstat(const char *path, struct stat *st) noexcept
{
	return path_stat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW,
			 [&] { return real_lstat()(path, st); });
}

PUBLIC int fstat(int fd, struct stat *st) noexcept
{
	return fd_stat(st, [&] { return real_fstat()(fd, st); });
}

PUBLIC int fstatat(int dirfd, const char *path, struct stat *st,
		   int flags) noexcept
{
	return path_stat(dirfd, path, st, flags, [&] {
		return real_fstatat()(dirfd, path, st, flags);
	});
}

} /* extern "C" */
