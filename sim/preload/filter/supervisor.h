/*
 * The supervisor: answers the calls the filter brings (seccomp_filter.h)
 * for every process that carries it, as the preload library answers them
 * inside a process, over the same wire to the same machine.
 *
 * A path that names one of the machine's nodes opens the module's file
 * in the machine, and the descriptor the machine gives is put into the
 * program's table as the open's answer; a status call on a node, or on a
 * descriptor of one of its open files, gets the node's record; an ioctl
 * on such a descriptor is the module's, with the program's memory read
 * and written by process_vm_readv and process_vm_writev, with the checks
 * the module's own copies make.  Every other call goes on as the system's
 * own.
 *
 * Its threads run in the process that started the first served process,
 * so that it is an ancestor of every process it serves: the system lets
 * an ancestor reach a process's memory where others may not (Yama's
 * ptrace_scope 1).  A call the machine makes wait (a driver that sleeps)
 * holds one thread; another takes the next call.
 */
#ifndef SIM_PRELOAD_SUPERVISOR_H
#define SIM_PRELOAD_SUPERVISOR_H

#include <cstdint>
#include <string>

namespace supervisor
{

/* The calls the threads have taken and not answered yet, in memory
 * that a process forked before them shares: should this process end in
 * the middle of one, that process can still answer it.  Each thread
 * receives its notifications straight into its slot, so the call's id
 * is there from the moment the system hands the call over: a thread
 * ended between the receive and a store of its own would leave the call
 * waiting for good.  A slot that still holds an answered call's id is
 * harmless: a second answer to it fails. */
struct taken {
	static constexpr unsigned slots = 64;	   /* the most threads */
	static constexpr unsigned long room = 256; /* a notification's bytes */
	struct alignas(8) slot {
		unsigned char notification[room]; /* its id first; 0: none */
	};
	slot call[slots];

	/* The id of the call in slot i, 0 for none. */
	uint64_t id(unsigned i) const;
};

/* A table shared with the processes forked after this call, or null. */
taken *share_taken();

/* Serves the filter's listener for the machine in machine_dir, in
 * threads of this process, from now until the process ends, noting in
 * calls (when not null) what each thread has taken.  False, and why in
 * error, when the machine's table cannot be read. */
bool start(int listener, const std::string &machine_dir, taken *calls,
	   std::string &error);

} /* namespace supervisor */

#endif /* SIM_PRELOAD_SUPERVISOR_H */
