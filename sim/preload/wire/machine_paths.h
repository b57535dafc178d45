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
 * $XDG_RUNTIME_DIR/media_process, or media_process-UID in $TMPDIR or
 * /tmp.  When another user has that name in the shared folder first, the
 * first of media_process-UID.1, .2, ... there that is the user's own (or
 * can be made), and note says so.  Empty, and why in error, when none
 * can be made or the user's own is not private (mode 0700). */
std::string user_dir(std::string &error, std::string *note = nullptr);

/* Whether NAME can name a machine: letters, digits, '.', '_' and '-',
 * neither '.' nor '-' first, at most 64 characters. */
bool valid_name(const std::string &name);

/* The directory of the machine NAME in base, made private, with its lock
 * taken and held in *lock: 0, 1 when a running machine holds it, 2 when
 * it cannot be used (why in error).  What a dead machine left in it goes,
 * and so do the directories of the other dead machines in base: a
 * machine killed with SIGKILL leaves its files to the next. */
int take_dir(const std::string &base, const std::string &name, std::string &dir,
	     int *lock, std::string &error);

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
