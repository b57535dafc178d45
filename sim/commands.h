/*
 * The command table: every command's name, other names, usage and what
 * it does, in families as help shows them.  Each family lives in its own
 * cmd_*.cpp.
 */
#ifndef SIM_COMMANDS_H
#define SIM_COMMANDS_H

#include <string>
#include <vector>

#include "session.h"

namespace sim
{

/* A command's arguments, the command's own name not included. */
using args = std::vector<std::string>;

struct command {
	const char *name;
	const char *aliases; /* other names, blank-separated, or "" */
	const char *usage;   /* "bind SRC DST [FD]" */
	const char *summary; /* one line for help */
	int min_args;
	int max_args; /* -1: any number */
	void (*run)(session &s, const args &a);
	const char *details = ""; /* more lines for "help NAME" */
};

struct command_family {
	const char *title;
	std::vector<command> commands;
};

/* The families, in the order help lists them. */
const command_family &module_commands();
const command_family &modules_commands();
const command_family &driver_commands();
const command_family &device_commands();
const command_family &hardware_commands();
const command_family &file_commands();
const command_family &time_commands();
const command_family &irq_commands();
const command_family &call_commands();
const command_family &log_commands();
const command_family &trace_commands();
/* trace summary FILE, also the command line's own form: the numbers of a
 * recorded trace as results of s (a refused_error when FILE is no trace). */
void trace_summary(session &s, const std::string &path);
const command_family &general_commands();

const std::vector<const command_family *> &families();
/* The kernel services that fail takes, the functions that call takes. */
std::vector<std::string> fail_services();
std::vector<std::string> call_functions();

/* By name or other name; null for none. */
const command *find_command(const std::string &name);
/* The closest known name, for "did you mean"; empty for none close. */
std::string closest_command(const std::string &name);

/* Runs one line.  Where is "script.sim:12" or "" (interactive); errors
 * go to err as one line each.  False when the line had an error. */
bool run_line(session &s, const std::string &line, const std::string &where,
	      std::ostream &err);

/* "the vpu and enc drivers": the reference drivers that have channels
 * registered and so keep media_process in; "" for none. */
std::string drivers_using_module();
/* The loaded modules that use the named module's exports, as lsmod lists
 * them. */
std::vector<std::string> module_users(const std::string &name);
/* The loaded modules' names, newest first, as lsmod lists them. */
std::vector<std::string> loaded_module_names();
/* The names of a module file's parameters, as modinfo's parm lines give
 * them; none for a file that is not a module. */
std::vector<std::string> module_parameters(const std::string &file);

/* A binding record with its channels named, "{src 0x100 (vpu0), dst 0x105
 * (example_enc)}": a loaded module's channel by its module. */
std::string named_record_text(uint32_t src, uint32_t dst);

/* The paths of the nodes the machine has now: the misc devices, then the
 * proc entries, media_process's and the loaded modules'. */
std::vector<std::string> machine_nodes();

/* For the family files: "on"/"off" and the like; a file word (dev, proc
 * or a path) as a path. */
bool parse_on_off(const std::string &word);
std::string file_path(const std::string &word);
/* host_open, printing the call when show is set (and always when it
 * fails); an open of the control device says what it cleared. */
int open_file(session &s, const std::string &path, bool show);
/* Opens the file (a descriptor is used as it is), writes the data, or as
 * many bytes from an address outside the process, and closes it. */
void write_file(session &s, const std::string &file, const std::string &data,
		bool bad_address_instead = false);

} /* namespace sim */

#endif /* SIM_COMMANDS_H */
