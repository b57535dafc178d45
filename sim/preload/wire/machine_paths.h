/*
 * Where machines live: a directory of the user's own, and in it one
 * directory per machine, named as the machine is, that holds its socket,
 * its table of nodes and open files, and the lock its machine holds for
 * as long as it runs.
 */
#ifndef SIM_PRELOAD_MACHINE_PATHS_H
#define SIM_PRELOAD_MACHINE_PATHS_H

#include <string>

/* The machine's directory, for every process that joins it. */
#define MACHINE_ENV "MEDIA_PROCESS_MACHINE"

namespace machine_paths
{

/* The user's directory of machines, made when missing:
 * $XDG_RUNTIME_DIR/media_process, or /tmp/media_process-UID.  Empty,
 * and why in error, when it cannot be made or is not private (a
 * directory of the user's own, mode 0700). */
std::string user_dir(std::string &error);

/* Whether NAME can name a machine: letters, digits, '.', '_' and '-',
 * not starting with '.', at most 64 characters. */
bool valid_name(const std::string &name);

/* A machine's files, in its directory. */
inline std::string socket_path(const std::string &machine_dir)
{
	return machine_dir + "/socket";
}
inline std::string table_path(const std::string &machine_dir)
{
	return machine_dir + "/table";
}
inline std::string lock_path(const std::string &machine_dir)
{
	return machine_dir + "/lock";
}

/* Why the machine that runs as name could not be joined, from
 * wire::join's errno: not running, stopped, another user's. */
std::string join_error(const std::string &name, int err);

/* The longest socket path the system takes. */
bool socket_path_fits(const std::string &path);

} /* namespace machine_paths */

#endif /* SIM_PRELOAD_MACHINE_PATHS_H */
