/*
 * The machine inside the program: before main the module is loaded and
 * the setup scripts run; after each open of the control device the
 * on-open script runs, or the reference drivers register every channel,
 * as the simulator's demonstration has them do.  Each kernel log line
 * goes to the log file as it is written.
 *
 * Scripts run in a simulator session of their own whose output is not
 * shown (the program's output is the program's); a line that cannot run
 * gets the simulator's error line on standard error.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "drivers/ref_driver.h"
#include "media_host.h"
#include "preload_env.h"
#include "real_libc.h"
#include "session.h"
#include "session_hooks.h"

namespace preload
{

namespace
{

struct script {
	std::string name; /* as the user gave it, for error lines */
	std::vector<std::string> lines;
};

/* A stream that takes everything and keeps nothing. */
class discard_buf : public std::streambuf
{
protected:
	int overflow(int c) override { return c; }
	std::streamsize xsputn(const char *, std::streamsize n) override
	{
		return n;
	}
};

/* The session and what runs in it: one script at a time. */
std::mutex session_lock;
sim::session *session;
bool have_on_open;
script *on_open; /* made before main, as the rest */
long load_time;
int log_fd = -1;

/* Set while this thread runs a script: the drivers' entries that the
 * program's own calls reach on other threads are not the session's. */
thread_local bool in_script;

void script_trace(const std::string &call, int32_t ret)
{
	if (in_script)
		session->driver_call(call, ret);
}

/* Each kernel log line, in the simulator's dmesg form: one write. */
void log_to_file(int level, const char *text, uint64_t ns)
{
	int saved = errno;
	std::string line =
		sim::log_stamp(ns) + sim::log_line_text(level, text) + "\n";
	const char *p = line.data();
	size_t left = line.size();
	while (left > 0) {
		ssize_t n = REAL(write)(log_fd, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		p += n;
		left -= (size_t)n;
	}
	errno = saved;
}

[[noreturn]] void give_up(const std::string &message, int status)
{
	std::cerr << "media_process_run: " << message << "\n";
	std::cerr.flush();
	_exit(status);
}

bool read_script(const char *path, script &out)
{
	std::ifstream in(path);
	if (!in)
		return false;
	out.name = path;
	std::string line;
	while (std::getline(in, line))
		out.lines.push_back(line);
	return true;
}

/* The lines of a script in the session; false when any could not run. */
bool run_script(const script &sc)
{
	bool ok = true;
	in_script = true;
	for (size_t i = 0; i < sc.lines.size() && !session->quit; i++)
		if (!sim::run_line(*session, sc.lines[i],
				   sc.name + ":" + std::to_string(i + 1),
				   std::cerr))
			ok = false;
	in_script = false;
	session->quit = false;
	return ok;
}

/* The variable's value, taken out of the environment. */
bool take_env(const char *name, std::string &value)
{
	const char *v = getenv(name);
	if (!v)
		return false;
	value = v;
	unsetenv(name);
	return true;
}

/* LD_PRELOAD back as it was, so that a program this one starts is not
 * redirected unless it is started through media_process_run again. */
void restore_preload()
{
	std::string previous;
	if (take_env(PRELOAD_ENV_PREVIOUS, previous))
		setenv("LD_PRELOAD", previous.c_str(), 1);
	else
		unsetenv("LD_PRELOAD");
}

void open_log(const std::string &path)
{
	int fd = REAL(open)(path.c_str(),
			    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		give_up("cannot open " + path + ": " + strerror(errno), 2);
	/* Out of the way of the descriptors the program counts on. */
	int high = REAL(fcntl)(fd, F_DUPFD_CLOEXEC, 512);
	if (high >= 0) {
		REAL(close)(fd);
		fd = high;
	}
	log_fd = fd;
	host_log_watch(log_to_file);
}

__attribute__((constructor(103))) void start_machine()
{
	int saved = errno;
	/* Before the library's other static objects are made: the standard
	 * streams first. */
	static std::ios_base::Init streams;
	std::vector<script> setups;
	std::string value;
	for (unsigned i = 0;; i++) {
		std::string name = PRELOAD_ENV_SETUP + std::to_string(i);
		if (!take_env(name.c_str(), value))
			break;
		setups.emplace_back();
		if (!read_script(value.c_str(), setups.back()))
			give_up("cannot read " + value + ": " + strerror(errno),
				2);
	}
	if (take_env(PRELOAD_ENV_ON_OPEN, value)) {
		on_open = new script();
		if (!read_script(value.c_str(), *on_open))
			give_up("cannot read " + value + ": " + strerror(errno),
				2);
		have_on_open = true;
	}
	std::string log_path;
	bool logging = take_env(PRELOAD_ENV_LOG, log_path);
	restore_preload();

	if (logging)
		open_log(log_path);
	/* Never destroyed: the program's last calls and its exit still
	 * reach the module through it. */
	session = new sim::session(*new std::ostream(new discard_buf()));
	ref::set_trace(script_trace);
	load_time = (long)time(nullptr);
	int ret = host_module_load();
	if (ret != 0)
		give_up("the module did not load: " + std::to_string(ret), 1);
	for (const script &sc : setups)
		if (!run_script(sc)) {
			std::cerr.flush();
			_exit(1);
		}
	std::cerr.flush();
	errno = saved;
}

} /* namespace */

void after_device_open()
{
	std::lock_guard<std::mutex> hold(session_lock);
	int saved = errno;
	/* The open cleared the module's tables; the drivers keep their
	 * bindings and register again. */
	for (ref::chan *c : ref::channels())
		if (c->registered)
			c->forgotten = true;
	if (have_on_open)
		run_script(*on_open);
	else {
		in_script = true;
		sim::run_line(*session, "register all", "", std::cerr);
		in_script = false;
	}
	errno = saved;
}

long module_load_time()
{
	return load_time;
}

} /* namespace preload */
