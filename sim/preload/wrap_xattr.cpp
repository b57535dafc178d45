/*
 * Extended attributes of the module's files: they have none, as device
 * nodes and proc files have none of their own.  Tools that ask (ls -l,
 * through its security-context lookup) hear "no such attribute" instead
 * of "no such file".
 */
#include <cerrno>
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include "node_status.h"

using namespace preload;

namespace
{

using get_fn = ssize_t (*)(const char *, const char *, void *, size_t);
using fget_fn = ssize_t (*)(int, const char *, void *, size_t);
using list_fn = ssize_t (*)(const char *, char *, size_t);
using flist_fn = ssize_t (*)(int, char *, size_t);

/* Not the hot calls: looked up at the first. */
template <typename Fn> Fn next_fn(const char *name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

/* 1 when fd holds a module file, 0 otherwise. */
int fd_node(int fd)
{
	if (__builtin_expect(!maybe_module_fd(fd), 1))
		return 0;
	module_file *f = hold(fd);
	drop(f);
	return f ? 1 : 0;
}

ssize_t no_attribute(int r)
{
	if (r > 0)
		errno = ENODATA;
	return -1;
}

} /* namespace */

#define PUBLIC __attribute__((visibility("default")))

extern "C" {

PUBLIC ssize_t getxattr(const char *path, const char *name, void *value,
			size_t size) noexcept
{
	static get_fn real = next_fn<get_fn>("getxattr");
	enum file_kind kind;
	int r = module_node(path, &kind);
	return r ? no_attribute(r) : real(path, name, value, size);
}

PUBLIC ssize_t lgetxattr(const char *path, const char *name, void *value,
			 size_t size) noexcept
{
	static get_fn real = next_fn<get_fn>("lgetxattr");
	enum file_kind kind;
	int r = module_node(path, &kind);
	return r ? no_attribute(r) : real(path, name, value, size);
}

PUBLIC ssize_t fgetxattr(int fd, const char *name, void *value,
			 size_t size) noexcept
{
	static fget_fn real = next_fn<fget_fn>("fgetxattr");
	int r = fd_node(fd);
	return r ? no_attribute(r) : real(fd, name, value, size);
}

/* No attributes: an empty list. */
PUBLIC ssize_t listxattr(const char *path, char *list, size_t size) noexcept
{
	static list_fn real = next_fn<list_fn>("listxattr");
	enum file_kind kind;
	int r = module_node(path, &kind);
	return r ? (r > 0 ? 0 : -1) : real(path, list, size);
}

PUBLIC ssize_t llistxattr(const char *path, char *list, size_t size) noexcept
{
	static list_fn real = next_fn<list_fn>("llistxattr");
	enum file_kind kind;
	int r = module_node(path, &kind);
	return r ? (r > 0 ? 0 : -1) : real(path, list, size);
}

PUBLIC ssize_t flistxattr(int fd, char *list, size_t size) noexcept
{
	static flist_fn real = next_fn<flist_fn>("flistxattr");
	int r = fd_node(fd);
	return r ? 0 : real(fd, list, size);
}

} /* extern "C" */
