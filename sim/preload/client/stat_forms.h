/*
 * What the status calls say of the machine's nodes, for every form of
 * the C library's status record (stat, stat64, the time64 forms), which
 * share their fields.
 *
 * A node is what the module registered: a misc device a character
 * device of major 10 and its minor, a proc entry a regular file of size
 * 0 with its mode; its identity is its stand-in's, its owner the kit's,
 * its times the module's load.  A descriptor of a node's open file says
 * the same.  The system is asked first; a name no node has keeps the
 * system's answer.
 */
#ifndef SIM_PRELOAD_STAT_FORMS_H
#define SIM_PRELOAD_STAT_FORMS_H

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "asm/uaccess.h"
#include "client.h"
#include "client_paths.h"
#include "node_stat.h"

namespace preload
{

/* An empty path (or none, which a kernel takes with AT_EMPTY_PATH): the
 * C library's headers say it is never null, so the test goes through a
 * copy the compiler does not see. */
inline bool empty_path(const char *path)
{
	const char *volatile p = path;
	return !p || !p[0];
}

using node_stat::fill;
using node_stat::fill_statx;

/* The record at the program's address, which the system did not write:
 * 0, or -1 and EFAULT. */
template <typename Stat> int give(const node_table::node_info &n, Stat *st)
{
	Stat record;
	fill(n, &record);
	if (client::copy_out(st, &record, sizeof(record)) != 0) {
		errno = EFAULT;
		return -1;
	}
	return 0;
}

/* A descriptor's record as the system gave it, made the node's when the
 * descriptor is one of the machine's. */
template <typename Stat> void descriptor_record(Stat *st)
{
	const node_table::reader *t = client::table();
	if (!t)
		return;
	node_table::node_info n;
	node_table::file_info f;
	if (S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode)) {
		if (t->has_files() &&
		    t->find_file((uint64_t)st->st_dev, (uint64_t)st->st_ino, &f,
				 &n) >= 0)
			fill(n, st);
	} else if (S_ISREG(st->st_mode)) {
		if (t->find_standin((uint64_t)st->st_dev, (uint64_t)st->st_ino,
				    &n) >= 0)
			fill(n, st);
	}
}

template <typename Stat, typename Real> int fd_stat(Stat *st, Real real)
{
	int r = real();
	if (r == 0)
		descriptor_record(st);
	return r;
}

/* A path's record (relative to dirfd); with AT_EMPTY_PATH and "" the
 * descriptor's. */
template <typename Stat, typename Real>
int path_stat(int dirfd, const char *path, Stat *st, int flags, Real real)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1)) {
		int r = real();
		if (r == 0 && (flags & AT_EMPTY_PATH) && t && empty_path(path))
			descriptor_record(st);
		return r;
	}
	bool follow = !(flags & AT_SYMLINK_NOFOLLOW);
	int saved = errno;
	int r = real();
	node_table::node_info n;
	if (r == 0) {
		/* The system read the path: it can be read here.  A pipe or
		 * socket may be the machine's file, reached through a link of
		 * /proc/PID/fd. */
		if (((flags & AT_EMPTY_PATH) && empty_path(path)) ||
		    S_ISFIFO(st->st_mode) || S_ISSOCK(st->st_mode))
			descriptor_record(st);
		else if (client::maybe_node(*t, path) &&
			 client::resolve_node(*t, dirfd, path, follow, &n) >= 0)
			fill(n, st);
		return 0;
	}
	int err = errno;
	if (client::may_hide_node(err)) {
		int slot = client::resolve_node(*t, dirfd, path, follow, &n);
		if (slot >= 0) {
			errno = saved;
			return give(n, st);
		}
		if (slot == -ENOTDIR)
			err = ENOTDIR;
	}
	errno = err;
	return -1;
}

/* Whether the user may do mode to the node, as access answers: 0, or -1
 * and EACCES, by the rule the machine's open checks. */
inline int node_access(const node_table::node_info &n, int mode)
{
	if (node_stat::may_access(n, mode, (uint32_t)geteuid(),
				  (uint32_t)getegid()))
		return 0;
	errno = EACCES;
	return -1;
}

} /* namespace preload */

#endif /* SIM_PRELOAD_STAT_FORMS_H */
