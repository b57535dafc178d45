/* The launcher's choice of back end, and the filter's start. */
#include "filter_backend.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <iostream>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "program_file.h"
#include "seccomp_filter.h"
#include "supervisor.h"
#include "wire.h"

namespace filter_backend
{

namespace
{

enum mode { AUTO, PRELOAD, FILTER };
mode asked = AUTO;

/* The listener travels from PROGRAM's process to the launcher. */
int channel[2] = { -1, -1 };

[[noreturn]] void give_up(const std::string &message, int status)
{
	std::cerr << "media_process_run: " << message << "\n";
	exit(status);
}

/* Whether the file is a program the preload cannot reach and the filter
 * serves: a statically linked 64-bit x86 program, or any 32-bit x86 one
 * (no 32-bit preload is built).  Not one that gains privileges from its
 * mode bits, which no_new_privs would take away. */
bool needs_filter(const std::string &file)
{
	struct stat st;
	if (file.empty() || stat(file.c_str(), &st) != 0 ||
	    (st.st_mode & (S_ISUID | S_ISGID)))
		return false;
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	program_file::kind k;
	bool is = false;
	if (program_file::kind_of(fd, &k)) {
		if (k.elf_class == ELFCLASS64 && k.machine == EM_X86_64)
			is = k.is_static;
		else if (k.elf_class == ELFCLASS32 && k.machine == EM_386)
			is = true;
	}
	close(fd);
	return is;
}

/* A process that outlives PROGRAM still carries the filter, and a call
 * the filter asks about with no one to answer fails with ENOSYS: every
 * open and stat of every path.  So a keeper holds the listener, waits
 * for the launcher's end, and then lets every call go on as the
 * system's (the machine has ended with the launcher) until no process
 * carries the filter.  It keeps no other descriptor of the launcher's:
 * a reader of the launcher's output sees its end when the launcher
 * ends. */
void answer_go_on(uint64_t id)
{
	struct seccomp_notif_resp r;
	memset(&r, 0, sizeof(r));
	r.id = id;
	r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	ioctl(3, SECCOMP_IOCTL_NOTIF_SEND, &r);
}

void start_keeper(int listener, supervisor::taken *calls)
{
	int alive[2];
	if (pipe2(alive, O_CLOEXEC) != 0)
		return;
	pid_t pid = fork();
	if (pid == 0) {
		/* Only async-signal-safe calls: the launcher has threads. */
		/* Both above 4 first, so that neither lands on the other. */
		int l = fcntl(listener, F_DUPFD, 10);
		int a = fcntl(alive[0], F_DUPFD, 10);
		if (l < 0 || a < 0 || dup2(l, 3) < 0 || dup2(a, 4) < 0)
			_exit(0);
		syscall(SYS_close_range, 5, ~0u, 0);
		for (int fd = 0; fd < 3; fd++)
			close(fd);
		/* The launcher's handlers are not the keeper's. */
		for (int sig = 1; sig < NSIG; sig++)
			signal(sig, SIG_DFL);
		char c;
		while (read(4, &c, 1) < 0 && errno == EINTR)
			;
		close(4);
		/* What the launcher's threads took and did not answer. */
		for (unsigned i = 0; calls && i < supervisor::taken::slots; i++)
			if (uint64_t id = calls->id(i))
				answer_go_on(id);
		for (;;) {
			struct pollfd p = { 3, POLLIN, 0 };
			if (poll(&p, 1, -1) < 0 && errno != EINTR)
				_exit(0);
			/* No process carries the filter any more. */
			if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
				_exit(0);
			if (!(p.revents & POLLIN))
				continue;
			struct seccomp_notif n;
			memset(&n, 0, sizeof(n));
			if (ioctl(3, SECCOMP_IOCTL_NOTIF_RECV, &n) != 0)
				continue;
			answer_go_on(n.id);
		}
	}
	close(alive[0]);
	/* alive[1] stays open, unwritten, until the launcher ends. */
}

} /* namespace */

bool set_mode(const std::string &value)
{
	if (value == "auto")
		asked = AUTO;
	else if (value == "preload")
		asked = PRELOAD;
	else if (value == "filter")
		asked = FILTER;
	else
		return false;
	return true;
}

bool chosen(const std::string &name)
{
	if (asked == PRELOAD)
		return false;
	if (asked == FILTER) {
		if (!seccomp_filter::available())
			give_up("--backend filter: the system offers no "
				"seccomp user notification with descriptor "
				"injection (Linux 5.14 or later, x86-64)",
				2);
		return true;
	}
	return needs_filter(program_file::find(name)) &&
	       seccomp_filter::available();
}

void before_fork()
{
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0)
		give_up(std::string("cannot start the filter: ") +
				strerror(errno),
			2);
}

void in_child()
{
	close(channel[0]);
	int listener = seccomp_filter::install();
	char ok = listener >= 0 ? 1 : 0;
	int err = errno;
	if (wire::send_packet(channel[1], &ok, 1, listener) < 0 || !ok) {
		std::cerr << "media_process_run: cannot install the filter: "
			  << strerror(err) << "\n";
		_exit(126);
	}
	close(listener);
	close(channel[1]);
}

void in_parent(const std::string &dir)
{
	close(channel[1]);
	char ok = 0;
	int listener = -1;
	ssize_t n = wire::recv_packet(channel[0], &ok, 1, &listener, true);
	close(channel[0]);
	/* PROGRAM's process said why it could not install it, and ends. */
	if (n != 1 || !ok || listener < 0)
		return;
	/* An orphan of PROGRAM's stays the launcher's descendant, which
	 * may reach its memory. */
	prctl(PR_SET_CHILD_SUBREAPER, 1);
	supervisor::taken *calls = supervisor::share_taken();
	start_keeper(listener, calls);
	std::string error;
	if (!supervisor::start(listener, dir, calls, error))
		give_up(error, 1);
}

} /* namespace filter_backend */
