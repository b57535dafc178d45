/*
 * What the status calls say of the machine's nodes, for every form of
 * the status record (stat, stat64, the time64 forms, which share their
 * fields; statx).
 *
 * A node is what the module registered: a misc device a character
 * device of major 10 and its minor, a proc entry a regular file of size
 * 0 with its mode; its identity is its stand-in's, its owner the user,
 * its times the module's load.  A descriptor of a node's open file says
 * the same.
 */
#ifndef SIM_PRELOAD_NODE_STAT_H
#define SIM_PRELOAD_NODE_STAT_H

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "node_table.h"
#include "platform/node_permission.h"

namespace node_stat
{

template <typename Stat> void fill(const node_table::node_info &n, Stat *st)
{
	memset(st, 0, sizeof(*st));
	st->st_dev = n.dev;
	st->st_ino = n.ino;
	st->st_mode = n.mode;
	st->st_nlink = 1;
	st->st_uid = n.uid;
	st->st_gid = n.gid;
	st->st_rdev = makedev(n.rdev_major, n.rdev_minor);
	st->st_size = (off_t)n.size;
	st->st_blksize = 4096;
	st->st_blocks = 0;
	st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = n.time;
}

inline void fill_statx(const node_table::node_info &n, struct statx *sx)
{
	memset(sx, 0, sizeof(*sx));
	sx->stx_mask = STATX_BASIC_STATS;
	sx->stx_blksize = 4096;
	sx->stx_nlink = 1;
	sx->stx_uid = n.uid;
	sx->stx_gid = n.gid;
	sx->stx_mode = (uint16_t)n.mode;
	sx->stx_ino = n.ino;
	sx->stx_size = n.size;
	sx->stx_atime.tv_sec = sx->stx_mtime.tv_sec = sx->stx_ctime.tv_sec =
		n.time;
	sx->stx_rdev_major = n.rdev_major;
	sx->stx_rdev_minor = n.rdev_minor;
	sx->stx_dev_major = major(n.dev);
	sx->stx_dev_minor = minor(n.dev);
}

/* Whether a caller of those ids may do mode (access's R_OK, W_OK, X_OK)
 * to the node, by the rule the machine's open checks. */
inline bool may_access(const node_table::node_info &n, int mode, uint32_t uid,
		       uint32_t gid)
{
	static_assert(R_OK == NODE_MAY_READ && W_OK == NODE_MAY_WRITE &&
		      X_OK == NODE_MAY_EXEC);
	return node_permission(n.mode, n.uid, n.gid, uid, gid, mode) == 0;
}

} /* namespace node_stat */

#endif /* SIM_PRELOAD_NODE_STAT_H */
