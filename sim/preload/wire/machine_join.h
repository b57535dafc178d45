/*
 * The simulator's side of a machine it joins (media_process_sim --join
 * NAME): each command line runs in the machine's session, on the module
 * and drivers that the machine's programs use, and its output comes
 * back.
 */
#ifndef SIM_PRELOAD_MACHINE_JOIN_H
#define SIM_PRELOAD_MACHINE_JOIN_H

#include <cstdint>
#include <ostream>
#include <string>

namespace machine_join
{

/* A simulator's connection to the machine that runs as name, or -1 and
 * why in error. */
int join(const std::string &name, std::string &error);

/* One line in the machine: its output to out, its errors to err.  1 when
 * it ran, 0 when it had an error, -1 when the machine has gone.  quit is
 * set by a line that ends the session. */
int run_line(int sock, const std::string &line, const std::string &where,
	     bool echo, std::ostream &out, std::ostream &err, bool *quit);

} /* namespace machine_join */

#endif /* SIM_PRELOAD_MACHINE_JOIN_H */
