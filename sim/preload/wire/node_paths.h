/*
 * Paths as the kernel resolves them, for the module's nodes: ".", "..",
 * repeated slashes, paths relative to a directory, and symbolic links on
 * the way all lead to the node the kernel would find.  The system's own
 * files are walked with the lstat and readlink given; below
 * a name the system does not have (a node, or a directory only the
 * module has), the rest of the path is taken as it is written.
 *
 * The preload walks its own process's paths with these; the filter's
 * supervisor walks a served process's, from that process's directory.
 */
#ifndef SIM_PRELOAD_NODE_PATHS_H
#define SIM_PRELOAD_NODE_PATHS_H

#include <sys/stat.h>

#include "node_table.h"

namespace node_paths
{

/* Whether path's last component is one that some node has: the quick
 * test before a path is looked at closely. */
bool maybe_node(const node_table::reader &t, const char *path);

/* The node that path names, relative to the physical directory start
 * (unused for an absolute path), the last component's symbolic link
 * followed when follow is set: its slot and what it is, or -1.  A node
 * named as a directory ("/dev/media_process/", a name below it) is
 * -ENOTDIR, as the kernel answers.  lstat_path and readlink_path are the
 * system's lstat and readlink (a preloaded process's own wrappers answer
 * some paths otherwise). */
int resolve_node_from(const node_table::reader &t, const char *start,
		      const char *path, bool follow, node_table::node_info *out,
		      int (*lstat_path)(const char *, struct stat *),
		      ssize_t (*readlink_path)(const char *, char *, size_t));

} /* namespace node_paths */

#endif /* SIM_PRELOAD_NODE_PATHS_H */
