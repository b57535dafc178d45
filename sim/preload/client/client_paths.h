/*
 * Paths as the kernel resolves them, for the module's nodes: ".", "..",
 * repeated slashes, paths relative to the working directory or to a
 * directory descriptor, and symbolic links on the way all lead to the
 * node the kernel would find.  The system's own files are walked with
 * the system's lstat and readlink; below a name the system does not
 * have (a node, or a directory only the module has), the rest of the
 * path is taken as it is written.
 */
#ifndef SIM_PRELOAD_CLIENT_PATHS_H
#define SIM_PRELOAD_CLIENT_PATHS_H

#include "node_table.h"

namespace client
{

/* Whether path's last component is one that some node has: the quick
 * test before a path the system answered is looked at closely.  The
 * path must be readable. */
bool maybe_node(const node_table::reader &t, const char *path);

/* The node that path names (relative to dirfd), the last component's
 * symbolic link followed when follow is set: its slot and what it is,
 * or -1.  A node named as a directory ("/dev/media_process/", a name
 * below it) is -ENOTDIR, as the kernel answers.  The path must be
 * readable. */
int resolve_node(const node_table::reader &t, int dirfd, const char *path,
		 bool follow, node_table::node_info *out);

/* Whether an error of the system's for a path may hide a node: the
 * system has no such file (or may not look). */
inline bool may_hide_node(int err)
{
	return err == ENOENT || err == ENOTDIR || err == EACCES ||
	       err == EPERM || err == EROFS;
}

} /* namespace client */

#endif /* SIM_PRELOAD_CLIENT_PATHS_H */
