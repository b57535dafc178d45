/* Paths resolved as the kernel resolves them. */
#include "client_paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node_paths.h"
#include "real_libc.h"

namespace client
{

bool maybe_node(const node_table::reader &t, const char *path)
{
	return node_paths::maybe_node(t, path);
}

namespace
{

int system_lstat(const char *path, struct stat *st)
{
	return REAL(fstatat)(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

/* Not the library's own readlink, which answers a link to one of the
 * machine's files with the node's path. */
ssize_t system_readlink(const char *path, char *buf, size_t size)
{
	return REAL(readlink)(path, buf, size);
}

} /* namespace */

int resolve_node(const node_table::reader &t, int dirfd, const char *path,
		 bool follow, node_table::node_info *out)
{
	char cur[PATH_MAX];
	cur[0] = '\0';
	if (path[0] != '/') {
		ssize_t n;
		if (dirfd == AT_FDCWD) {
			if (!getcwd(cur, sizeof(cur)))
				return -1;
			n = (ssize_t)strlen(cur);
		} else {
			char link[64];
			snprintf(link, sizeof(link), "/proc/self/fd/%d", dirfd);
			n = REAL(readlink)(link, cur, sizeof(cur) - 1);
		}
		if (n <= 0)
			return -1;
		cur[n] = '\0';
	}
	return node_paths::resolve_node_from(t, cur, path, follow, out,
					     system_lstat, system_readlink);
}

} /* namespace client */
