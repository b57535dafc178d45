/* Paths resolved as the kernel resolves them. */
#include "node_paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace node_paths
{

bool maybe_node(const node_table::reader &t, const char *path)
{
	size_t end = strlen(path);
	while (end > 1 && path[end - 1] == '/')
		end--;
	size_t start = end;
	while (start > 0 && path[start - 1] != '/')
		start--;
	return t.maybe_node_name(path + start, end - start);
}

int resolve_node_from(const node_table::reader &t, const char *start,
		      const char *path, bool follow, node_table::node_info *out,
		      int (*lstat_path)(const char *, struct stat *),
		      ssize_t (*readlink_path)(const char *, char *, size_t))
{
	char cur[PATH_MAX];  /* the physical path so far, "" for the root */
	char rest[PATH_MAX]; /* what is left to walk */
	size_t len = 0;
	if (strlen(path) >= sizeof(rest))
		return -1;
	if (path[0] != '/') {
		if (!start || start[0] != '/' || strlen(start) >= sizeof(cur))
			return -1;
		strcpy(cur, start);
		len = strlen(cur);
		if (len == 1)
			len = 0;
	}
	strcpy(rest, path);
	bool on_system = true; /* every component so far is the system's */
	int links = 0;
	size_t at = 0;
	for (;;) {
		while (rest[at] == '/')
			at++;
		if (!rest[at])
			break;
		size_t end = at;
		while (rest[end] && rest[end] != '/')
			end++;
		size_t next = end;
		while (rest[next] == '/')
			next++;
		bool last = !rest[next];
		bool slash_after = rest[end] == '/';
		size_t clen = end - at;
		const char *comp = rest + at;
		at = end;
		bool dot = clen == 1 && comp[0] == '.';
		bool dotdot = clen == 2 && comp[0] == '.' && comp[1] == '.';
		/* "." or ".." after a node: a walk through a file. */
		if ((dot || dotdot) && !on_system && len > 0) {
			cur[len] = '\0';
			if (t.find_node(cur, out) >= 0)
				return -ENOTDIR;
		}
		if (dot)
			continue;
		if (dotdot) {
			while (len > 0 && cur[len - 1] != '/')
				len--;
			if (len > 0)
				len--;
			continue;
		}
		if (len + 1 + clen >= sizeof(cur))
			return -1;
		if (!on_system && t.find_node(len ? cur : "/", out) >= 0)
			return -ENOTDIR; /* a name below a node */
		size_t parent = len;
		cur[len++] = '/';
		memcpy(cur + len, comp, clen);
		len += clen;
		cur[len] = '\0';
		if (!on_system)
			continue;
		struct stat st;
		if (lstat_path(cur, &st) != 0) {
			on_system = false;
			continue;
		}
		if (!S_ISLNK(st.st_mode) || (last && !follow && !slash_after))
			continue;
		if (++links > 40)
			return -1; /* the kernel's ELOOP */
		char target[PATH_MAX];
		ssize_t n = readlink_path(cur, target, sizeof(target) - 1);
		if (n <= 0) {
			on_system = false;
			continue;
		}
		target[n] = '\0';
		/* The link's text, then what was left after it. */
		size_t tail = strlen(rest + at);
		if ((size_t)n + 1 + tail >= sizeof(rest))
			return -1;
		memmove(rest + n + 1, rest + at, tail + 1);
		memcpy(rest, target, (size_t)n);
		rest[n] = '/';
		at = 0;
		len = target[0] == '/' ? 0 : parent;
	}
	cur[len] = '\0';
	int slot = t.find_node(len ? cur : "/", out);
	/* A node named with a slash after it. */
	size_t plen = strlen(path);
	if (slot >= 0 && plen > 0 && path[plen - 1] == '/')
		return -ENOTDIR;
	return slot;
}

} /* namespace node_paths */
