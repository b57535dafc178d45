/*
 * The simulator inside the machine: one session, in which the setup
 * scripts, the on-open script and the lines of every simulator that
 * joins run, one line at a time, as the one operator of the machine.
 * The reference drivers' calls made by a line show in that line's
 * details; those made by programs' calls on other threads do not.
 */
#ifndef SIM_PRELOAD_MACHINE_SESSION_H
#define SIM_PRELOAD_MACHINE_SESSION_H

#include <functional>
#include <string>
#include <vector>

#include "platform/thread_safety.h"

struct script {
	std::string name; /* as the user gave it, for error lines */
	std::vector<std::string> lines;
};

namespace sim
{
class session;
}

class machine_session
{
public:
	/* busy says why a line must not run now ("" when it may). */
	explicit machine_session(
		std::function<std::string(const std::string &)> busy);

	/* Held around an open of the control device and what follows it;
	 * the lines of the session run with it held. */
	kx::host_mutex lock;

	/* The script's lines, their output discarded and their errors on
	 * standard error; false when any could not run. */
	bool run_script(const script &sc) EXCLUDES(lock);

	/* After each open of the control device: the on-open script, or
	 * the reference drivers registering every channel. */
	void set_on_open(const script &sc);
	void after_device_open_locked() REQUIRES(lock);

	/* A joined simulator's line: its output and errors. */
	struct result {
		bool ok;
		bool quit;
		std::string out, err;
	};
	result run_joined(const std::string &line, const std::string &where,
			  bool echo) EXCLUDES(lock);

private:
	bool run_line_locked(const std::string &line, const std::string &where,
			     std::string *out, std::ostream &err)
		REQUIRES(lock);

	/* Around a joined line's wait, from inside it: the lock given up
	 * and taken again (which the analysis cannot follow). */
	void give_up_for_wait() NO_THREAD_SAFETY_ANALYSIS;
	void take_after_wait() NO_THREAD_SAFETY_ANALYSIS;

	std::function<std::string(const std::string &)> busy_;
	sim::session *session_ GUARDED_BY(lock);
	bool have_on_open_ = false;
	script on_open_;
};

#endif /* SIM_PRELOAD_MACHINE_SESSION_H */
