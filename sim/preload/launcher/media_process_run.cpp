/*
 * media_process_run: runs unmodified programs against one machine that
 * hosts the module, as processes run against one kernel.
 *
 *   media_process_run [MACHINE OPTIONS] [--name NAME] [--] PROGRAM [ARGS...]
 *   media_process_run [MACHINE OPTIONS] --name NAME
 *   media_process_run --join NAME [--] PROGRAM [ARGS...]
 *
 * With a PROGRAM it starts a machine in a process of its own, runs
 * PROGRAM with the preload library in LD_PRELOAD and the machine named in
 * the environment, so that PROGRAM and every process it starts join the
 * same machine, and waits: its exit status is PROGRAM's, and the machine
 * ends after PROGRAM does.  Without one it is the machine, serving until
 * SIGINT or SIGTERM.  --join runs PROGRAM against a machine that runs.
 */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <iostream>
#include <link.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "filter_backend.h"
#include "machine.h"
#include "machine_paths.h"
#include "node_table.h"
#include "preload_env.h"
#include "program_file.h"
#include "wire.h"

namespace
{

const char usage[] =
	"usage: media_process_run [OPTIONS] [--name NAME] [--] PROGRAM "
	"[ARGS...]\n"
	"       media_process_run [OPTIONS] --name NAME\n"
	"       media_process_run --join NAME [--] PROGRAM [ARGS...]\n"
	"  --setup FILE    run the simulator's commands of FILE after the "
	"module loads,\n"
	"                  before PROGRAM starts (in order, when given more "
	"than once)\n"
	"  --on-open FILE  run the commands of FILE after each open of "
	"/dev/media_process\n"
	"                  (without it the reference drivers register every "
	"channel)\n"
	"  --log FILE      append each kernel log line to FILE as it is "
	"written\n"
	"  --trace FILE    record the machine's run into FILE as trace-event "
	"JSON: every\n"
	"                  program's calls on tracks of its own, the "
	"driver's work\n"
	"  --insmod FILE   load the driver's module FILE into the machine "
	"first, as\n"
	"                  insmod does (in order, when given more than once)\n"
	"  --virtual-time  run the machine's clock (jiffies, timers, "
	"timeouts) virtual:\n"
	"                  it moves to the next event at once when every "
	"task sleeps\n"
	"  --name NAME     let other programs and media_process_sim join "
	"the machine as\n"
	"                  NAME; with no PROGRAM, serve until SIGINT or "
	"SIGTERM\n"
	"  --join NAME     run PROGRAM against the machine that runs as "
	"NAME\n"
	"  --backend MODE  how PROGRAM's calls reach the machine: auto (the "
	"preload\n"
	"                  library, the system-call filter for a static "
	"program),\n"
	"                  preload, or filter\n"
	"  --version       the package version\n"
	"PROGRAM and every process it starts share one machine: the "
	"module, the\nreference drivers and the kernel log. Exit status: "
	"PROGRAM's (1 when it was 0\nand the machine ended under it); 1 when "
	"a setup script has an error, a name\nis taken or not running; 2 for "
	"a bad invocation; 126 or 127 when PROGRAM\ncannot be run.\n";

[[noreturn]] void bad_usage(const std::string &message)
{
	std::cerr << "media_process_run: " << message << "\n" << usage;
	exit(2);
}

[[noreturn]] void give_up(const std::string &message, int status)
{
	std::cerr << "media_process_run: " << message << "\n";
	exit(status);
}

/* A script read whole now: one that cannot be read (a folder, a read
 * error) is an error before anything runs. */
/* A word as the session's line splitter reads it back: in single
 * quotes, each quote inside as '\''. */
std::string shell_quoted(const std::string &word)
{
	std::string quoted = "'";
	for (char c : word)
		quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return quoted + "'";
}

script read_script(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
		close(fd);
		fd = -1;
		errno = EISDIR;
	}
	if (fd < 0)
		give_up("cannot read " + path + ": " + strerror(errno), 2);
	std::string text;
	char buf[8192];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			give_up("cannot read " + path + ": " + strerror(errno),
				2);
		if (n == 0)
			break;
		text.append(buf, (size_t)n);
	}
	close(fd);
	script sc;
	sc.name = path;
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		sc.lines.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return sc;
}

/* Where the library is: beside this program (the build tree), or in the
 * launcher's private folder of the installation. */
std::string library_path()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n <= 0)
		give_up("cannot find " PRELOAD_LIBRARY_NAME
			": /proc/self/exe cannot be read",
			2);
	self[n] = '\0';
	std::string dir(self);
	dir = dir.substr(0, dir.rfind('/'));
	for (const std::string &candidate :
	     { dir + "/" PRELOAD_LIBRARY_NAME,
	       dir + "/" MEDIA_PRELOAD_LIBDIR "/" PRELOAD_LIBRARY_NAME }) {
		char real[PATH_MAX];
		if (access(candidate.c_str(), R_OK) == 0 &&
		    realpath(candidate.c_str(), real))
			return real;
	}
	give_up("cannot find " PRELOAD_LIBRARY_NAME " beside " +
			std::string(self),
		2);
}

/* LD_PRELOAD splits at spaces and colons: a library whose path has one
 * is named through a link in the user's private directory. */
std::string preloadable(const std::string &library, const std::string &base)
{
	if (library.find_first_of(" :\t\n") == std::string::npos)
		return library;
	std::string link = base + "/preload-" +
			   std::to_string(std::hash<std::string>()(library)) +
			   ".so";
	char got[PATH_MAX];
	ssize_t n = readlink(link.c_str(), got, sizeof(got) - 1);
	if (n < 0 || std::string(got, (size_t)n) != library) {
		std::string fresh = link + "." + std::to_string(getpid());
		if (symlink(library.c_str(), fresh.c_str()) != 0 ||
		    rename(fresh.c_str(), link.c_str()) != 0)
			give_up("cannot link " + library + " at " + link +
					": " + strerror(errno),
				2);
	}
	return link;
}

/* LD_PRELOAD for PROGRAM: the user's own libraries first, on the
 * program's side, so that a shim of theirs sees the program's calls as
 * it would under a kernel and passes them on to the library, which comes
 * last; less any copy of the library a launcher above this one put
 * there. */
std::string preload_list(const std::string &library, const std::string &runtime)
{
	std::string list = runtime.empty() ? "" : runtime + ":";
	const char *previous = getenv("LD_PRELOAD");
	std::string rest = previous ? previous : "";
	for (size_t at = 0; at <= rest.size();) {
		size_t end = rest.find_first_of(" :", at);
		if (end == std::string::npos)
			end = rest.size();
		std::string item = rest.substr(at, end - at);
		size_t slash = item.rfind('/');
		std::string base = slash == std::string::npos
					   ? item
					   : item.substr(slash + 1);
		if (!item.empty() && base != PRELOAD_LIBRARY_NAME &&
		    item != runtime &&
		    item.find("/preload-") == std::string::npos)
			list += item + ":";
		at = end + 1;
	}
	return list + library;
}

/* The dynamic linker preloads nothing into a static program, nor into a
 * set-user-id or set-group-id one, nor into one of another word size or
 * processor than the library's (the launcher's own): say so before it
 * runs unredirected. */
void warn_if_not_redirected(const std::string &name)
{
	std::string file = program_file::find(name);
	struct stat st;
	if (file.empty() || stat(file.c_str(), &st) != 0)
		return;
	const char *why = nullptr;
	if ((st.st_mode & S_ISUID) && st.st_uid != geteuid())
		why = "is set-user-id";
	else if ((st.st_mode & S_ISGID) && st.st_gid != getegid())
		why = "is set-group-id";
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
	program_file::kind k, own;
	if (!why && fd >= 0 && program_file::kind_of(fd, &k)) {
		bool known = self >= 0 && program_file::kind_of(self, &own);
		if (k.is_static)
			why = "is statically linked";
		else if (known && k.elf_class != own.elf_class)
			why = k.elf_class == ELFCLASS32 ? "is a 32-bit program"
							: "is a 64-bit program";
		else if (known && k.machine != own.machine)
			why = "is built for another processor";
	}
	if (fd >= 0)
		close(fd);
	if (self >= 0)
		close(self);
	if (why)
		std::cerr << "media_process_run: warning: " << name << " "
			  << why << ": its calls do not reach the module\n";
}

/* A connection that says nothing: its end is the machine's.  -1 and
 * errno as wire::join has it. */
int watch_machine(const std::string &dir)
{
	return wire::join(machine_paths::socket_path(dir).c_str(),
			  wire::ROLE_WATCHER);
}

/* The user's directory of machines; a folder taken by another user is
 * said, with where the machines are instead. */
std::string machines_dir()
{
	std::string error, note;
	std::string base = machine_paths::user_dir(error, &note);
	if (base.empty())
		give_up(error, 1);
	if (!note.empty())
		std::cerr << "media_process_run: " << note << "\n";
	return base;
}

/* ---- Waiting for PROGRAM ---------------------------------------------- */

int child_pipe[2] = { -1, -1 };
volatile pid_t program_pid = -1;
/* PROGRAM's own process group (its pid), or 0 when it is in the
 * launcher's. */
volatile pid_t program_group = 0;
/* Where the launcher's own machine learns what to kill should the
 * launcher be killed. */
int group_to_machine = -1;

void on_child(int)
{
	int saved = errno;
	char c = 0;
	if (write(child_pipe[1], &c, 1) < 0) {
		/* Full: the loop is woken already. */
	}
	errno = saved;
}

/* Whether the signal is the one its sender sent a moment ago: a sender
 * that signals both the launcher and its group (timeout does) reaches the
 * launcher twice, where PROGRAM in the launcher's group would have had
 * the two merged into one pending signal. */
bool repeated(int sig, const siginfo_t *info)
{
	static int last_sig;
	static pid_t last_pid;
	static struct timespec last_at;
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	long ms = (now.tv_sec - last_at.tv_sec) * 1000 +
		  (now.tv_nsec - last_at.tv_nsec) / 1000000;
	bool same = info->si_code <= 0 && sig == last_sig &&
		    info->si_pid == last_pid && ms < 100;
	last_sig = sig;
	last_pid = info->si_code <= 0 ? info->si_pid : 0;
	last_at = now;
	return same;
}

/* Away from a terminal's foreground, PROGRAM runs in a process group of
 * its own: a signal sent to the launcher's group (timeout, a CI runner,
 * kill -- -PGID) reaches the launcher alone, which passes it on once to
 * PROGRAM's group.  In a terminal's foreground PROGRAM stays in the
 * launcher's group, which is the shell's job (with the rest of a
 * pipeline) and has the terminal: the terminal's signals (Ctrl-C, Ctrl-Z)
 * reach every process of it themselves, and only a signal that a process
 * sent the launcher is passed on.  Never one from PROGRAM's group. */
void on_signal(int sig, siginfo_t *info, void *)
{
	int saved = errno;
	pid_t program = program_pid, group = program_group;
	bool sent = info->si_code <= 0;
	bool from_program = sent && info->si_pid > 0 && program > 0 &&
			    getpgid(info->si_pid) == getpgid(program);
	if (program > 0 && !from_program) {
		if (group > 0 && !repeated(sig, info))
			kill(-group, sig);
		else if (group == 0 && sent)
			kill(program, sig);
	}
	errno = saved;
}

std::string describe(int status)
{
	if (WIFSIGNALED(status))
		return "killed by signal " + std::to_string(WTERMSIG(status));
	return "exit status " + std::to_string(WEXITSTATUS(status));
}

/* The machine ended under PROGRAM: every process's calls fail from now
 * on, and the user is told.  how: the machine's end, when known. */
bool report_end(const char *program, const std::string &dir,
		const std::string &how)
{
	node_table::mark_ended(machine_paths::table_path(dir));
	std::cerr << "media_process_run: the machine ended while " << program
		  << " was running" << how << "\n";
	return true;
}

/* Runs PROGRAM against the machine in dir and waits for it; the
 * launcher's exit status.  machine: the machine's process when it is
 * the launcher's own, or -1. */
[[noreturn]] void supervise(char **argv, const std::string &dir,
			    const std::string &library, pid_t machine)
{
	int watch = watch_machine(dir);
	if (watch < 0)
		give_up("the machine at " + dir +
				" does not answer: " + strerror(errno),
			1);
	if (pipe2(child_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
		give_up(std::string("cannot wait: ") + strerror(errno), 2);
	struct sigaction sa = {};
	sa.sa_handler = on_child;
	sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
	sigaction(SIGCHLD, &sa, nullptr);
	/* A terminal's foreground job, or not. */
	int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	bool own_group = terminal < 0 || tcgetpgrp(terminal) != getpgrp();
	if (terminal >= 0)
		close(terminal);
	const int passed_on[] = {
		SIGINT,	 SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
		SIGUSR2, SIGALRM, SIGTSTP, SIGCONT, SIGWINCH
	};
	/* In a terminal's job, the stops and continues are the job's. */
	size_t passed = own_group ? std::size(passed_on) : 4;
	struct sigaction fw = {};
	fw.sa_sigaction = on_signal;
	fw.sa_flags = SA_RESTART | SA_SIGINFO;
	for (size_t k = 0; k < passed; k++)
		sigaction(passed_on[k], &fw, nullptr);

	/* The back end: the preload's variables, or the filter. */
	bool filtered = filter_backend::chosen(argv[0]);
	if (!filtered)
		warn_if_not_redirected(argv[0]);
	else
		filter_backend::before_fork();
	std::cerr.flush();
	pid_t pid = fork();
	if (pid < 0)
		give_up(std::string("cannot run ") + argv[0] + ": " +
				strerror(errno),
			126);
	if (pid == 0) {
		if (own_group)
			setpgid(0, 0);
		struct sigaction dfl = {};
		dfl.sa_handler = SIG_DFL;
		sigaction(SIGCHLD, &dfl, nullptr);
		for (int sig : passed_on)
			sigaction(sig, &dfl, nullptr);
		if (filtered) {
			filter_backend::in_child();
		} else {
			setenv("LD_PRELOAD",
			       preload_list(
				       library,
				       program_file::sanitizer_runtime(argv[0]))
				       .c_str(),
			       1);
			setenv(MACHINE_ENV, dir.c_str(), 1);
		}
		execvp(argv[0], argv);
		int err = errno;
		std::cerr << "media_process_run: cannot run " << argv[0] << ": "
			  << strerror(err) << "\n";
		_exit(err == ENOENT ? 127 : 126);
	}
	/* Both sides set the group, so that it is set before either goes
	 * on. */
	if (own_group) {
		setpgid(pid, pid);
		program_group = pid;
	}
	/* What the machine kills if the launcher is killed: PROGRAM's
	 * group, or PROGRAM alone in a terminal's job. */
	pid_t target = own_group ? -pid : pid;
	if (group_to_machine >= 0) {
		if (write(group_to_machine, &target, sizeof(target)) < 0) {
			/* A machine that has gone: the loop sees it. */
		}
		close(group_to_machine);
		group_to_machine = -1;
	}
	program_pid = pid;
	if (filtered)
		filter_backend::in_parent(dir);

	bool machine_gone = false;
	int program_status = 0;
	for (;;) {
		struct pollfd fds[2] = { { child_pipe[0], POLLIN, 0 },
					 { watch, POLLIN, 0 } };
		if (poll(fds, watch >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
			break;
		char scrap[64];
		while (read(child_pipe[0], scrap, sizeof(scrap)) > 0)
			;
		int status;
		std::string how;
		if (watch >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
			close(watch);
			watch = -1;
			if (machine > 0 &&
			    waitpid(machine, &status, 0) == machine) {
				machine = -1;
				how = " (" + describe(status) + ")";
			}
		}
		if (machine > 0 &&
		    waitpid(machine, &status, WNOHANG) == machine) {
			machine = -1;
			how = " (" + describe(status) + ")";
		}
		if (!machine_gone && (watch < 0 || !how.empty()))
			machine_gone = report_end(argv[0], dir, how);
		if (waitpid(pid, &program_status, WNOHANG) == pid)
			break;
	}
	program_pid = -1;
	if (machine > 0) {
		/* PROGRAM is done: so is its machine.  A machine that dies
		 * closes its descriptors one by one, so PROGRAM can see its
		 * own connection go and end before the watch does: the
		 * machine's status tells.  It takes the launcher's SIGTERM
		 * with sigwait and exits 0, so a death by a signal or any
		 * other status was the machine's own end. */
		kill(machine, SIGTERM);
		int status;
		while (waitpid(machine, &status, 0) < 0 && errno == EINTR)
			;
		if (!machine_gone &&
		    (WIFSIGNALED(status) || WEXITSTATUS(status) != 0))
			machine_gone = report_end(
				argv[0], dir, " (" + describe(status) + ")");
	}
	if (WIFSIGNALED(program_status)) {
		/* The same death as PROGRAM's, without a core of the
		 * launcher's own. */
		struct rlimit none = { 0, 0 };
		setrlimit(RLIMIT_CORE, &none);
		signal(WTERMSIG(program_status), SIG_DFL);
		sigset_t all;
		sigfillset(&all);
		sigprocmask(SIG_UNBLOCK, &all, nullptr);
		raise(WTERMSIG(program_status));
	}
	int code = WEXITSTATUS(program_status);
	exit(machine_gone && code == 0 ? 1 : code);
}

/* The machine in a process of its own, which the terminal's signals do
 * not stop while PROGRAM handles them: SIGTERM from the launcher ends
 * it, and so does the launcher's death. */
pid_t start_machine(const machine_options &options, std::string *dir)
{
	int ready[2], group[2];
	if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(group, O_CLOEXEC) != 0)
		give_up(std::string("cannot start the machine: ") +
				strerror(errno),
			2);
	pid_t launcher = getpid();
	std::cout.flush();
	std::cerr.flush();
	pid_t pid = fork();
	if (pid < 0)
		give_up(std::string("cannot start the machine: ") +
				strerror(errno),
			2);
	if (pid == 0) {
		close(ready[0]);
		close(group[1]);
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		if (getppid() != launcher)
			_exit(0);
		/* A group of its own: what is sent to the launcher's group
		 * is PROGRAM's to handle, and the machine serves PROGRAM's
		 * handlers until PROGRAM ends. */
		setpgid(0, 0);
		signal(SIGINT, SIG_IGN);
		signal(SIGQUIT, SIG_IGN);
		signal(SIGTSTP, SIG_IGN);
		signal(SIGTTOU, SIG_IGN);
		sigset_t ends;
		sigemptyset(&ends);
		sigaddset(&ends, SIGTERM);
		sigaddset(&ends, SIGHUP);
		/* Blocked before any thread starts: only sigwait takes
		 * them. */
		sigprocmask(SIG_BLOCK, &ends, nullptr);
		int null = open("/dev/null", O_RDWR | O_CLOEXEC);
		if (null >= 0) {
			dup2(null, STDIN_FILENO);
			close(null);
		}
		std::string made;
		unsigned char status =
			(unsigned char)machine_start(options, &made);
		std::cerr.flush();
		if (write(ready[1], &status, 1) < 0 || status)
			_exit(status);
		size_t len = made.size();
		if (write(ready[1], &len, sizeof(len)) < 0 ||
		    write(ready[1], made.data(), len) < 0)
			_exit(2);
		close(ready[1]);
		/* The machine prints nothing: PROGRAM's output is PROGRAM's
		 * own, and a reader of it does not wait for the machine. */
		int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
		if (quiet >= 0) {
			dup2(quiet, STDOUT_FILENO);
			close(quiet);
		}
		siginfo_t why;
		while (sigwaitinfo(&ends, &why) < 0)
			;
		/* The launcher was killed (SIGKILL cannot be passed on):
		 * PROGRAM goes with it (its group when it has one of its
		 * own), as it would have with the launcher's group, instead
		 * of running on without its machine. */
		pid_t program = 0;
		if (getppid() != launcher &&
		    read(group[0], &program, sizeof(program)) ==
			    (ssize_t)sizeof(program) &&
		    program != 0 && program != -1)
			kill(program, SIGKILL);
		machine_end();
		/* Only the launcher's stop is the normal end: one that came
		 * from elsewhere is a death by that signal, after an orderly
		 * end, so the launcher can tell the two apart. */
		if (why.si_code != SI_USER || why.si_pid != launcher) {
			signal(why.si_signo, SIG_DFL);
			sigprocmask(SIG_UNBLOCK, &ends, nullptr);
			raise(why.si_signo);
		}
		_exit(0);
	}
	close(ready[1]);
	close(group[0]);
	group_to_machine = group[1];
	unsigned char status = 1;
	size_t len = 0;
	if (read(ready[0], &status, 1) != 1 ||
	    (status == 0 &&
	     read(ready[0], &len, sizeof(len)) != (ssize_t)sizeof(len))) {
		int st;
		waitpid(pid, &st, 0);
		give_up("the machine did not start (" + describe(st) + ")", 1);
	}
	if (status) {
		int st;
		waitpid(pid, &st, 0);
		exit(status);
	}
	dir->resize(len);
	if (read(ready[0], dir->data(), len) != (ssize_t)len)
		give_up("the machine did not start", 1);
	close(ready[0]);
	return pid;
}

/* The machine in this process until SIGINT or SIGTERM. */
[[noreturn]] void serve(const machine_options &options)
{
	sigset_t ends;
	sigemptyset(&ends);
	sigaddset(&ends, SIGINT);
	sigaddset(&ends, SIGTERM);
	sigaddset(&ends, SIGHUP);
	sigprocmask(SIG_BLOCK, &ends, nullptr);
	std::string dir;
	int status = machine_start(options, &dir);
	if (status)
		exit(status);
	std::cout << "media_process_run: machine " << options.name
		  << " is serving; join it with 'media_process_run --join "
		  << options.name << " -- PROGRAM' or 'media_process_sim "
		  << "--join " << options.name << "'" << std::endl;
	int sig;
	sigwait(&ends, &sig);
	machine_end();
	_exit(0);
}

} /* namespace */

int main(int argc, char **argv)
{
	machine_options options;
	std::vector<std::string> setups;
	/* The modules of --insmod, each loaded by the line "insmod FILE". */
	std::vector<std::string> insmods;
	std::string on_open, log, trace, name, join;
	bool have_on_open = false, have_log = false, have_trace = false,
	     have_name = false, have_join = false;
	int i = 1;

	/* Options until PROGRAM: PROGRAM's own arguments are its own. */
	for (; i < argc && argv[i][0] == '-'; i++) {
		std::string arg = argv[i];
		if (arg == "--") {
			i++;
			break;
		}
		if (arg == "-h" || arg == "--help") {
			std::cout << usage;
			return 0;
		}
		if (arg == "--version") {
			std::cout
				<< "media_process_run " MEDIA_RUN_VERSION "\n";
			return 0;
		}
		if (arg == "--virtual-time") {
			options.virtual_time = true;
			continue;
		}
		std::string opt = arg, value;
		size_t eq = arg.find('=');
		bool inline_value =
			arg.rfind("--", 0) == 0 && eq != std::string::npos;
		if (inline_value) {
			opt = arg.substr(0, eq);
			value = arg.substr(eq + 1);
		}
		static const char *const known[] = { "--setup",	 "--on-open",
						     "--log",	 "--trace",
						     "--name",	 "--join",
						     "--insmod", "--backend" };
		bool is_known = false;
		for (const char *k : known)
			is_known |= opt == k;
		if (!is_known)
			bad_usage("unknown option " + arg);
		bool takes_name = opt == "--name" || opt == "--join";
		if (!inline_value) {
			if (i + 1 >= argc)
				bad_usage(opt + (takes_name ? " needs a NAME"
							    : " needs a FILE"));
			value = argv[++i];
		}
		if (value.empty())
			bad_usage(opt + (takes_name ? " needs a NAME"
						    : " needs a FILE"));
		if (opt == "--backend") {
			if (!filter_backend::set_mode(value))
				bad_usage("--backend is auto, preload or "
					  "filter: " +
					  value);
		} else if (opt == "--setup") {
			setups.push_back(value);
		} else if (opt == "--insmod") {
			insmods.push_back(value);
		} else if (opt == "--on-open") {
			if (have_on_open)
				bad_usage("one --on-open at a time");
			on_open = value;
			have_on_open = true;
		} else if (opt == "--log") {
			if (have_log)
				bad_usage("one --log at a time");
			log = value;
			have_log = true;
		} else if (opt == "--trace") {
			if (have_trace)
				bad_usage("one --trace at a time");
			trace = value;
			have_trace = true;
		} else if (opt == "--name" || opt == "--join") {
			if (have_name || have_join)
				bad_usage("one --name or --join at a time");
			if (!machine_paths::valid_name(value))
				bad_usage(
					"a machine's NAME is letters, digits, "
					"'.', '_' and '-' ('.' and '-' not "
					"first), at most 64: " +
					value);
			(opt == "--name" ? have_name : have_join) = true;
			(opt == "--name" ? name : join) = value;
		}
	}
	if (have_join) {
		if (!setups.empty() || have_on_open || have_log || have_trace ||
		    !insmods.empty() || options.virtual_time)
			bad_usage("--setup, --on-open, --log, --trace, "
				  "--insmod and --virtual-time are the "
				  "machine's: give them where it starts");
		if (i >= argc)
			bad_usage("--join needs a PROGRAM to run");
		std::string base = machines_dir();
		std::string dir = base + "/" + join;
		int probe = watch_machine(dir);
		if (probe < 0)
			give_up(machine_paths::join_error(join, errno), 1);
		close(probe);
		std::string library = preloadable(library_path(), base);
		supervise(argv + i, dir, library, -1);
	}
	if (i >= argc && !have_name)
		bad_usage("no PROGRAM to run (or --name NAME to serve)");

	for (const std::string &s : setups)
		options.setups.push_back(read_script(s));
	if (have_on_open) {
		options.on_open = read_script(on_open);
		options.have_on_open = true;
	}
	for (const std::string &m : insmods)
		if (access(m.c_str(), R_OK) != 0)
			give_up("cannot read " + m + ": " + strerror(errno), 2);
	/* Each --insmod is the line "insmod FILE", run by the machine's
	 * session before the setups, so that a refusal reads as insmod's
	 * own and stops the start as a setup line that fails does. */
	std::vector<script> insmod_lines;
	for (const std::string &m : insmods)
		insmod_lines.push_back(
			{ "--insmod", { "insmod " + shell_quoted(m) } });
	options.setups.insert(options.setups.begin(), insmod_lines.begin(),
			      insmod_lines.end());
	if (have_log) {
		int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
		if (fd < 0)
			give_up("cannot open " + log + ": " + strerror(errno),
				2);
		close(fd);
		options.log = log;
	}
	if (have_trace) {
		/* Made (or emptied) now: a file that cannot be written is
		 * told before anything runs. */
		int fd =
			open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		if (fd < 0)
			give_up("cannot write " + trace + ": " +
					strerror(errno),
				2);
		close(fd);
		options.trace = trace;
	}
	machines_dir();
	if (i >= argc) {
		options.name = name;
		serve(options);
	}
	std::string library = library_path();
	options.name = have_name ? name : "run-" + std::to_string(getpid());
	std::string dir;
	pid_t machine = start_machine(options, &dir);
	std::string base = dir.substr(0, dir.rfind('/'));
	supervise(argv + i, dir, preloadable(library, base), machine);
}
