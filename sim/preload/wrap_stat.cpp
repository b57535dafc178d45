/* stat, fstat, lstat, fstatat, statx, access and their forms. */
#include "node_status.h"
#include "real_libc.h"

using namespace preload;

/* The C library's older entries, which programs built against it before
 * stat became a function of its own still call. */
extern "C" {
// Declared here with C linkage because newer C library headers no longer declare these entries,
// while older programs still look them up by name.
int __xstat(int, const char *, struct stat *);
int __xstat64(int, const char *, struct stat64 *);
int __lxstat(int, const char *, struct stat *);
int __lxstat64(int, const char *, struct stat64 *);
int __fxstat(int, int, struct stat *);
int __fxstat64(int, int, struct stat64 *);
int __fxstatat(int, int, const char *, struct stat *, int);
int __fxstatat64(int, int, const char *, struct stat64 *, int);
}

// Keeps a wrapper visible to the dynamic linker even where the build hides symbols by default; a
// hidden one could not stand in front of the C library's function.
#define PUBLIC __attribute__((visibility("default")))
/* The module's answer when r says so, the C library's otherwise. */
#define OR_REAL(r, real_call)                     \
	do {                                      \
		int r_ = (r);                     \
		if (__builtin_expect(r_ == 0, 1)) \
			return real_call;         \
		return r_ < 0 ? -1 : 0;           \
	} while (0)

extern "C" {

PUBLIC int stat(const char *path, struct stat *st) noexcept
{
	// path_stat is evaluated once. On 0 the real stat runs with the same arguments; a negative
	// result becomes -1, and a positive one becomes 0 without the C library being called.
	OR_REAL(path_stat(path, st), REAL(stat)(path, st));
}

PUBLIC int stat64(const char *path, struct stat64 *st) noexcept
{
	OR_REAL(path_stat(path, st), REAL(stat64)(path, st));
}

/* Neither file is a symbolic link. */
PUBLIC int lstat(const char *path, struct stat *st) noexcept
{
	OR_REAL(path_stat(path, st), REAL(lstat)(path, st));
}

PUBLIC int lstat64(const char *path, struct stat64 *st) noexcept
{
	OR_REAL(path_stat(path, st), REAL(lstat64)(path, st));
}

PUBLIC int fstat(int fd, struct stat *st) noexcept
{
	// Goes by the descriptor alone, so no path is looked at here; the three-way result is read as
	// in stat.
	OR_REAL(fd_stat(fd, st), REAL(fstat)(fd, st));
}

PUBLIC int fstat64(int fd, struct stat64 *st) noexcept
{
	OR_REAL(fd_stat(fd, st), REAL(fstat64)(fd, st));
}

PUBLIC int fstatat(int dirfd, const char *path, struct stat *st,
		   int flags) noexcept
{
	// at_stat gets dirfd and flags as well, since what path refers to depends on both.
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fstatat)(dirfd, path, st, flags));
}

PUBLIC int fstatat64(int dirfd, const char *path, struct stat64 *st,
		     int flags) noexcept
{
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fstatat64)(dirfd, path, st, flags));
}

PUBLIC int __xstat(int ver, const char *path, struct stat *st)
{
	// ver, the caller's struct layout number, goes only to the real entry; path_stat is not told
	// of it, so the module's answer is the same for every ver.
	OR_REAL(path_stat(path, st), REAL(xstat)(ver, path, st));
}

PUBLIC int __xstat64(int ver, const char *path, struct stat64 *st)
{
	OR_REAL(path_stat(path, st), REAL(xstat64)(ver, path, st));
}

PUBLIC int __lxstat(int ver, const char *path, struct stat *st)
{
	OR_REAL(path_stat(path, st), REAL(lxstat)(ver, path, st));
}

PUBLIC int __lxstat64(int ver, const char *path, struct stat64 *st)
{
	OR_REAL(path_stat(path, st), REAL(lxstat64)(ver, path, st));
}

PUBLIC int __fxstat(int ver, int fd, struct stat *st)
{
	OR_REAL(fd_stat(fd, st), REAL(fxstat)(ver, fd, st));
}

PUBLIC int __fxstat64(int ver, int fd, struct stat64 *st)
{
	OR_REAL(fd_stat(fd, st), REAL(fxstat64)(ver, fd, st));
}

PUBLIC int __fxstatat(int ver, int dirfd, const char *path, struct stat *st,
		      int flags)
{
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fxstatat)(ver, dirfd, path, st, flags));
}

PUBLIC int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st,
			int flags)
{
	OR_REAL(at_stat(dirfd, path, st, flags),
		REAL(fxstatat64)(ver, dirfd, path, st, flags));
}

// Does not use OR_REAL, because a positive result still leaves work to do: the answer has to be
// turned into a struct statx. The mask matters only to the real call; a module file gets the same
// record whatever was asked for.
PUBLIC int statx(int dirfd, const char *path, int flags, unsigned mask,
		 struct statx *sx) noexcept
{
	struct stat st;
	int r = at_stat(dirfd, path, &st, flags);
	if (__builtin_expect(r == 0, 1))
		return REAL(statx)(dirfd, path, flags, mask, sx);
	if (r < 0)
		return -1;
	// st serves only to tell the two kinds apart: a character device is the control device,
	// anything else the status file.
	enum file_kind kind =
		S_ISCHR(st.st_mode) ? CONTROL_DEVICE : STATUS_FILE;
	struct statx record;
	fill_statx(kind, &record);
	// The record is built in a local first, so that sx is written only through copy_to_program,
	// whose failure becomes -1.
	return copy_to_program(sx, &record, sizeof(record)) ? 0 : -1;
}

PUBLIC int access(const char *path, int mode) noexcept
{
	// No structure to fill here: a positive result from path_access means the access is granted
	// and returns 0, a negative one that it is refused.
	OR_REAL(path_access(path, mode), REAL(access)(path, mode));
}

PUBLIC int faccessat(int dirfd, const char *path, int mode, int flags) noexcept
{
	OR_REAL(path_access(path, mode),
		REAL(faccessat)(dirfd, path, mode, flags));
}

} /* extern "C" */
