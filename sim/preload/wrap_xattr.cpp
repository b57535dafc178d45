/*
 * Extended attributes of the module's files: they have none, as device
 * nodes and proc files have none of their own.  Tools that ask (ls -l,
 * through its security-context lookup) hear "no such attribute" instead
 * of "no such file".
 */
#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>

#include "node_status.h"
#include "real_libc.h"

using namespace preload;

namespace
{

using get_fn = ssize_t (*)(const char *, const char *, void *, size_t);
using list_fn = ssize_t (*)(const char *, char *, size_t);

ssize_t no_attribute(int r)
{
	if (r > 0)
		errno = ENODATA;
	return -1;
}

/* An attribute of a path: none on the module's files. */
ssize_t get_on_path(get_fn real, const char *path, const char *name,
		    void *value, size_t size)
{
	enum file_kind kind;
	int r = module_node(path, &kind);
	if (r)
		return no_attribute(r);
	return real(path, name, value, size);
}

/* The attribute names of a path: an empty list on the module's files. */
ssize_t list_on_path(list_fn real, const char *path, char *list, size_t size)
{
	enum file_kind kind;
	int r = module_node(path, &kind);
	if (r)
		return r > 0 ? 0 : -1;
	return real(path, list, size);
}

} /* namespace */

#define PUBLIC __attribute__((visibility("default")))

extern "C" {

PUBLIC ssize_t getxattr(const char *path, const char *name, void *value,
			size_t size) noexcept
{
	return get_on_path(REAL(getxattr), path, name, value, size);
}

PUBLIC ssize_t lgetxattr(const char *path, const char *name, void *value,
			 size_t size) noexcept
{
	return get_on_path(REAL(lgetxattr), path, name, value, size);
}

PUBLIC ssize_t fgetxattr(int fd, const char *name, void *value,
			 size_t size) noexcept
{
	if (holds_module_file(fd))
		return no_attribute(1);
	return REAL(fgetxattr)(fd, name, value, size);
}

PUBLIC ssize_t listxattr(const char *path, char *list, size_t size) noexcept
{
	return list_on_path(REAL(listxattr), path, list, size);
}

PUBLIC ssize_t llistxattr(const char *path, char *list, size_t size) noexcept
{
	return list_on_path(REAL(llistxattr), path, list, size);
}

PUBLIC ssize_t flistxattr(int fd, char *list, size_t size) noexcept
{
	if (holds_module_file(fd))
		return 0;
	return REAL(flistxattr)(fd, list, size);
}

} /* extern "C" */
