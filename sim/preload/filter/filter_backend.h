/*
 * How the launcher serves PROGRAM: through the preload library, or
 * through the system-call filter and its supervisor (seccomp_filter.h,
 * supervisor.h).
 *
 * The preload is the default for a dynamically linked program: it costs
 * a process nothing until it touches a node, and it redirects more than
 * the filter does (fopen's inner opens, directory listings of /dev and
 * /proc/driver, names under /proc/self/fd).  The filter serves what the
 * preload cannot reach: a statically linked program (Go's among them),
 * and, when asked (--backend filter), a program that makes its system
 * calls itself or that is started with no environment (env -i), where
 * the preload's variable is lost.
 */
#ifndef SIM_PRELOAD_FILTER_BACKEND_H
#define SIM_PRELOAD_FILTER_BACKEND_H

#include <string>

namespace filter_backend
{

/* The --backend option's value: auto, preload or filter.  False for any
 * other. */
bool set_mode(const std::string &value);

/* Whether PROGRAM (as execvp finds name) runs under the filter: asked
 * for, or under auto a statically linked or 32-bit program where the
 * system has the filter.  Ends the launcher with a message when the filter was
 * asked for and the system does not offer it. */
bool chosen(const std::string &name);

/* Around the fork of PROGRAM's process, in this order: */
void before_fork();
/* In PROGRAM's process, before its exec: the filter is installed. */
void in_child();
/* In the launcher: the supervisor serves PROGRAM and every process it
 * starts, for the machine in dir. */
void in_parent(const std::string &dir);

} /* namespace filter_backend */

#endif /* SIM_PRELOAD_FILTER_BACKEND_H */
