/*
 * The machine: one process that hosts the host kit, the module, the
 * reference drivers and the kernel log, and serves every process that
 * joins it, as a kernel serves its processes.
 *
 * It listens on a Unix socket in a directory of its own, inside the
 * user's private directory of machines; only the same user can join.
 * Each process that joins talks over a connection of its own, served on
 * a thread of its own, so that calls from different processes run at
 * the same time, as system calls do.
 */
#ifndef SIM_PRELOAD_MACHINE_H
#define SIM_PRELOAD_MACHINE_H

#include <string>
#include <utility>
#include <vector>

#include "machine_session.h"

struct machine_options {
	std::string name;
	std::vector<script> setups;
	bool have_on_open = false;
	script on_open;
	std::string log;   /* empty: no log file */
	std::string trace; /* empty: no recording */
	/* The machine's clock: real unless asked. */
	bool virtual_time = false;
};

/* Starts the machine in this process: takes the name, loads the module,
 * runs the setup scripts and serves on threads of its own from then on.
 * 0 and the machine's directory in *dir, or the launcher's exit status
 * with the message written to standard error: 1 for a name that is
 * taken, a module that does not load or a setup line that cannot run,
 * 2 for a directory, log or trace file that cannot be used. */
int machine_start(const machine_options &options, std::string *dir);

/* Ends the machine: from now on every process's calls fail, and the
 * name is free.  The process exits soon after. */
void machine_end();

#endif /* SIM_PRELOAD_MACHINE_H */
