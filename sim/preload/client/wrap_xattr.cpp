/*
 * Extended attributes of the machine's nodes: they have none, as device
 * nodes and proc files have none of their own.  Tools that ask (ls -l,
 * through its security-context lookup) hear "no such attribute" instead
 * of "no such file", and a name at a bad address is EFAULT, as the
 * kernel copies the name first.
 */
#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>

#include "client.h"
#include "client_paths.h"
#include "real_libc.h"

using namespace preload;

namespace
{

/* Whether path (the system asked first) is a node: r the system's
 * answer, 1 when it is a node. */
template <typename Real>
int on_node(const char *path, bool follow, Real real, ssize_t *r)
{
	const node_table::reader *t = client::table();
	*r = real();
	if (__builtin_expect(!t || !t->has_nodes(), 1))
		return 0;
	node_table::node_info n;
	int err = errno;
	bool node = *r >= 0 ? client::maybe_node(*t, path) &&
				      client::resolve_node(*t, AT_FDCWD, path,
							   follow, &n) >= 0
			    : client::may_hide_node(err) &&
				      client::resolve_node(*t, AT_FDCWD, path,
							   follow, &n) >= 0;
	errno = err;
	return node;
}

/* The node's answer for an attribute: none. */
ssize_t no_attribute(const char *name)
{
	errno = name && client::string_length(name, 256) >= 0 ? ENODATA
							      : EFAULT;
	return -1;
}

ssize_t get_on_path(ssize_t (*real)(const char *, const char *, void *, size_t),
		    const char *path, const char *name, void *value,
		    size_t size, bool follow)
{
	ssize_t r;
	if (on_node(
		    path, follow, [&] { return real(path, name, value, size); },
		    &r))
		return no_attribute(name);
	return r;
}

ssize_t list_on_path(ssize_t (*real)(const char *, char *, size_t),
		     const char *path, char *list, size_t size, bool follow)
{
	ssize_t r;
	if (on_node(
		    path, follow, [&] { return real(path, list, size); }, &r))
		return 0;
	return r;
}

bool on_module_fd(int fd)
{
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	return client::module_fd(fd, &st, &f, &n);
}

} /* namespace */

extern "C" {

PUBLIC ssize_t getxattr(const char *path, const char *name, void *value,
			size_t size) noexcept
{
	return get_on_path(REAL(getxattr), path, name, value, size, true);
}

PUBLIC ssize_t lgetxattr(const char *path, const char *name, void *value,
			 size_t size) noexcept
{
	return get_on_path(REAL(lgetxattr), path, name, value, size, false);
}

PUBLIC ssize_t fgetxattr(int fd, const char *name, void *value,
			 size_t size) noexcept
{
	if (on_module_fd(fd))
		return no_attribute(name);
	return REAL(fgetxattr)(fd, name, value, size);
}

PUBLIC ssize_t listxattr(const char *path, char *list, size_t size) noexcept
{
	return list_on_path(REAL(listxattr), path, list, size, true);
}

PUBLIC ssize_t llistxattr(const char *path, char *list, size_t size) noexcept
{
	return list_on_path(REAL(llistxattr), path, list, size, false);
}

PUBLIC ssize_t flistxattr(int fd, char *list, size_t size) noexcept
{
	if (on_module_fd(fd))
		return 0;
	return REAL(flistxattr)(fd, list, size);
}

} /* extern "C" */
