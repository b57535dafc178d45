/*
 * What a program pays under media_process_run, measured as users run it:
 * the same program started through the launcher and without it.
 *
 * - Calls on the program's own descriptors and paths (a read of
 *   /dev/zero, a write and read through a pipe, an open and close and a
 *   stat of /dev/null): the launched program's time per call against the
 *   plain program's; bound 1.1.
 * - Each command of the control device: its ioctl under the machine
 *   against the bare round trip of the same transport between two
 *   processes (an AF_UNIX request and reply), the least a module in
 *   another process can cost.  The round trips a command needs are the
 *   messages a call sends to the machine, counted by tracing the
 *   system calls of a client that makes them; bound 2.0 for each.
 * - Under the launcher's system-call filter (--backend filter): the
 *   program's calls on its own descriptors against the plain program's
 *   (bound 1.1), its own opens and stats (reported: each is the
 *   supervisor's question), and a command's ioctl against the same under
 *   the preload (reported).
 * - Starting a program that touches no node (/bin/true, python3 -c pass)
 *   from a program joined to a served machine, against the same from a
 *   plain program: what every command of a shell script pays; bound 1.1.
 * - Eight clients, each a process with its own open of the device,
 *   against one: their aggregate ioctl rate is at least 3 times one
 *   client's on a machine with 8 or more cores (fewer: reported, no
 *   bound).
 *
 * Each figure is the median of the rounds; in each round the two sides
 * run back to back, in turns, each a fresh process.  Exits 1 when a
 * figure is over its bound.
 *
 *   preload_calls --run=LAUNCHER [--rounds=N] [--calls=N]
 *   preload_calls --worker=WHAT CALLS     (one side of one round)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <media_process.h>

enum { MAX_ROUNDS = 1000 };

static double now_ns(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int by_value(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return (x > y) - (x < y);
}

static double median(const double *v, int n)
{
	double s[MAX_ROUNDS];
	memcpy(s, v, (size_t)n * sizeof(*v));
	qsort(s, (size_t)n, sizeof(*s), by_value);
	return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

static void die(const char *what)
{
	fprintf(stderr, "preload_calls: %s: %s\n", what, strerror(errno));
	exit(3);
}

/* ---- One side of one round: a worker ---------------------------------- */

static const struct {
	const char *name;
	unsigned long code;
	media_bind_param record;
} commands[] = {
	{ "MEDIA_IOC_BIND", MEDIA_IOC_BIND, { 0x100, 0x100 } },
	{ "MEDIA_IOC_UNBIND", MEDIA_IOC_UNBIND, { 0x101, 0 } },
	{ "MEDIA_IOC_GETBIND", MEDIA_IOC_GETBIND, { 0x100, 0 } },
	{ "MEDIA_IOC_GET_VERSION", MEDIA_IOC_GET_VERSION, { 0, 0 } },
};
enum { COMMANDS = sizeof(commands) / sizeof(commands[0]) };

/* The calls on the program's own files, in one batch; ns per call. */
static double own_calls(const char *what, long calls)
{
	char buf[64] = { 0 };
	int fds[2];
	int zero = open("/dev/zero", O_RDONLY);
	if (zero < 0 || pipe(fds))
		die("open");
	double start = 0;
	for (long i = -calls / 10; i < calls; i++) {
		if (i == 0)
			start = now_ns(); /* after the warm-up */
		if (strcmp(what, "zero") == 0) {
			if (read(zero, buf, sizeof(buf)) != sizeof(buf))
				die("read");
		} else if (strcmp(what, "pipe") == 0) {
			if (write(fds[1], buf, sizeof(buf)) != sizeof(buf) ||
			    read(fds[0], buf, sizeof(buf)) != sizeof(buf))
				die("pipe");
		} else if (strcmp(what, "open") == 0) {
			int fd = open("/dev/null", O_RDONLY);
			if (fd < 0 || close(fd))
				die("open");
		} else {
			struct stat st;
			if (stat("/dev/null", &st))
				die("stat");
		}
	}
	return (now_ns() - start) / (double)calls;
}

static int open_bound_device(void)
{
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	if (dev < 0)
		die("open " MEDIA_DEVICE_PATH " (run under media_process_run)");
	media_bind_param bind = { 0x100, 0x100 };
	ioctl(dev, MEDIA_IOC_BIND, &bind);
	return dev;
}

static void command_call(int dev, int c)
{
	media_version rec;
	memcpy(&rec, &commands[c].record, sizeof(commands[c].record));
	if (ioctl(dev, commands[c].code, &rec) < 0 && errno != 505)
		die(commands[c].name);
}

/* A command's ioctl, again and again: ns per call. */
static void command_calls(int c, long calls)
{
	int dev = open_bound_device();
	double start = 0;
	for (long i = -calls / 10; i < calls; i++) {
		if (i == 0)
			start = now_ns();
		command_call(dev, c);
	}
	printf("%.1f\n", (now_ns() - start) / (double)calls);
}

/* A system call that sends a message. */
static int sends(long nr)
{
	return nr == SYS_sendmsg || nr == SYS_sendto || nr == SYS_sendmmsg ||
	       nr == SYS_write || nr == SYS_writev;
}

/* The round trips of a command: the messages one call sends to the
 * machine, the process's request and its answers to the machine's
 * questions; and all the system calls one call makes in the program.
 * A child makes the calls between two getppid marks; this process, its
 * parent, traces its system calls and counts them.  -1 where the calls
 * cannot be traced. */
static void command_trips(int c, long calls)
{
	fflush(stdout);
	pid_t child = fork();
	if (child == 0) {
		int dev = open_bound_device();
		for (int i = 0; i < 10; i++)
			command_call(dev, c); /* connected, warm */
		if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0)
			_exit(1);
		raise(SIGSTOP);
		syscall(SYS_getppid);
		for (long i = 0; i < calls; i++)
			command_call(dev, c);
		syscall(SYS_getppid);
		_exit(0);
	}
	int status, marks = 0;
	long sent = 0, made = 0;
	if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
	    ptrace(PTRACE_SETOPTIONS, child, NULL,
		   (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL))) {
		kill(child, SIGKILL);
		waitpid(child, NULL, 0);
		printf("-1 -1\n");
		return;
	}
	int deliver = 0;
	while (ptrace(PTRACE_SYSCALL, child, NULL, (void *)(long)deliver) ==
		       0 &&
	       waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
		deliver = 0;
		if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
			deliver = WSTOPSIG(status); /* the child's own signal */
			continue;
		}
		struct __ptrace_syscall_info info;
		if (ptrace(PTRACE_GET_SYSCALL_INFO, child, (void *)sizeof(info),
			   &info) <= 0 ||
		    info.op != PTRACE_SYSCALL_INFO_ENTRY)
			continue;
		if (info.entry.nr == SYS_getppid)
			marks++;
		else if (marks == 1) {
			made++;
			sent += sends((long)info.entry.nr);
		}
	}
	waitpid(child, NULL, 0);
	if (marks < 2)
		printf("-1 -1\n");
	else
		printf("%.3f %.3f\n", (double)sent / (double)calls,
		       (double)made / (double)calls);
}

/* The bare transport: a request and its reply between two processes
 * over an AF_UNIX socket pair of the machine's type, one packet each, a
 * request of the size an ioctl sends (its record and what comes with
 * it) and a short reply. */
static void transport_calls(long calls)
{
	int sv[2];
	char request[256] = { 0 }, reply[64] = { 0 };
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv))
		die("socketpair");
	pid_t echo = fork();
	if (echo == 0) {
		close(sv[0]);
		while (read(sv[1], request, sizeof(request)) > 0 &&
		       write(sv[1], reply, sizeof(reply)) == sizeof(reply))
			;
		_exit(0);
	}
	close(sv[1]);
	double start = 0;
	for (long i = -calls / 10; i < calls; i++) {
		if (i == 0)
			start = now_ns();
		if (write(sv[0], request, sizeof(request)) != sizeof(request) ||
		    read(sv[0], reply, sizeof(reply)) != sizeof(reply))
			die("transport");
	}
	printf("%.1f\n", (now_ns() - start) / (double)calls);
	close(sv[0]);
	waitpid(echo, NULL, 0);
}

/* n clients, each a process with its own open of the device, calling
 * MEDIA_IOC_GETBIND for the same 0.3 s: their calls a second. */
static void client_calls(int n)
{
	int go[2], counts[2];
	if (pipe(go) || pipe(counts))
		die("pipe");
	for (int k = 0; k < n; k++) {
		if (fork() == 0) {
			close(go[1]);
			int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
			char c;
			if (dev < 0 || read(go[0], &c, 1) != 0)
				_exit(1);
			double end = now_ns() + 0.3e9;
			long done = 0;
			while (now_ns() < end) {
				media_bind_param p = { 0x100 + k % 4, 0 };
				if (ioctl(dev, MEDIA_IOC_GETBIND, &p) < 0 &&
				    errno != 505)
					_exit(1);
				done++;
			}
			if (write(counts[1], &done, sizeof(done)) !=
			    sizeof(done))
				_exit(1);
			_exit(0);
		}
	}
	close(go[0]);
	close(counts[1]);
	usleep(100000); /* every client has opened its device */
	close(go[1]);	/* all start at once */
	long total = 0, done;
	while (read(counts[0], &done, sizeof(done)) == sizeof(done))
		total += done;
	int bad = 0, status;
	while (wait(&status) > 0)
		bad |= !WIFEXITED(status) || WEXITSTATUS(status);
	if (bad) {
		errno = EIO;
		die("a client");
	}
	printf("%.1f\n", (double)total / 0.3);
}

/* The programs whose start is measured: their time per start, each
 * waited for. */
static const struct {
	const char *what, *name;
	char *const argv[4];
} starts[] = {
	{ "start=true", "/bin/true", { "/bin/true", NULL } },
	{ "start=python",
	  "python3 -c pass",
	  { "python3", "-c", "pass", NULL } },
};
enum { STARTS = sizeof(starts) / sizeof(starts[0]) };

static void start_calls(int k, long calls)
{
	double start = 0;
	for (long i = -1; i < calls; i++) {
		if (i == 0)
			start = now_ns();
		pid_t pid = fork();
		if (pid == 0) {
			execvp(starts[k].argv[0], starts[k].argv);
			_exit(127);
		}
		int status;
		if (pid < 0 || waitpid(pid, &status, 0) != pid ||
		    !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
			errno = ECHILD;
			die(starts[k].name);
		}
	}
	printf("%.1f\n", (now_ns() - start) / (double)calls);
}

static int worker(const char *what, long calls)
{
	for (int k = 0; k < STARTS; k++) {
		if (strcmp(what, starts[k].what) == 0) {
			start_calls(k, calls);
			return 0;
		}
	}
	for (int c = 0; c < COMMANDS; c++) {
		if (strcmp(what, commands[c].name) == 0) {
			command_calls(c, calls);
			return 0;
		}
		if (strncmp(what, "trips=", 6) == 0 &&
		    strcmp(what + 6, commands[c].name) == 0) {
			command_trips(c, calls);
			return 0;
		}
	}
	if (strcmp(what, "transport") == 0)
		transport_calls(calls);
	else if (strncmp(what, "clients=", 8) == 0)
		client_calls(atoi(what + 8));
	else
		printf("%.2f\n", own_calls(what, calls));
	return 0;
}

/* ---- The report ------------------------------------------------------ */

static const char *self_path, *launcher;
/* The served machine the launched side joins, or null: a machine of its
 * own. */
static const char *joining;

/* A machine served as NAME until the report ends: its pid, once it
 * says it serves. */
static pid_t serve_machine(const char *name)
{
	int fds[2];
	if (pipe(fds))
		die("pipe");
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		close(fds[0]);
		close(fds[1]);
		execl(launcher, launcher, "--name", name, (char *)NULL);
		_exit(127);
	}
	close(fds[1]);
	char c;
	ssize_t r;
	while ((r = read(fds[0], &c, 1)) == 1 && c != '\n')
		;
	close(fds[0]);
	if (r != 1) {
		errno = ECHILD;
		die("the served machine");
	}
	return pid;
}

/* How a worker runs: by itself, through the launcher (its default
 * back end, the preload for this program), or under its filter. */
enum { PLAIN, LAUNCHED, FILTERED };

/* One worker: the numbers it prints. */
static void measure(int launched, const char *what, long calls, double *out,
		    int nout)
{
	char arg[64], count[32];
	snprintf(arg, sizeof(arg), "--worker=%s", what);
	snprintf(count, sizeof(count), "%ld", calls);
	char *plain_argv[] = { (char *)self_path, arg, count, NULL };
	char *launched_argv[] = { (char *)launcher,
				  "--",
				  (char *)self_path,
				  arg,
				  count,
				  NULL,
				  NULL,
				  NULL };
	if (joining) {
		/* --join NAME -- SELF ARG COUNT */
		launched_argv[1] = "--join";
		launched_argv[2] = (char *)joining;
		launched_argv[3] = "--";
		launched_argv[4] = (char *)self_path;
		launched_argv[5] = arg;
		launched_argv[6] = count;
	}
	char *filtered_argv[] = {
		(char *)launcher,  "--backend", "filter", "--",
		(char *)self_path, arg,		count,	  NULL
	};
	int fds[2];
	if (pipe(fds))
		die("pipe");
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		close(fds[0]);
		close(fds[1]);
		char **argv = launched == FILTERED ? filtered_argv
			      : launched	   ? launched_argv
						   : plain_argv;
		execv(argv[0], argv);
		_exit(127);
	}
	close(fds[1]);
	char text[256];
	ssize_t n = 0, r;
	while (n < (ssize_t)sizeof(text) - 1 &&
	       (r = read(fds[0], text + n, sizeof(text) - 1 - (size_t)n)) > 0)
		n += r;
	text[n] = '\0';
	close(fds[0]);
	int status;
	waitpid(pid, &status, 0);
	char *at = text;
	for (int i = 0; i < nout; i++)
		out[i] = strtod(at, &at);
	if (!WIFEXITED(status) || WEXITSTATUS(status) || n == 0) {
		fprintf(stderr, "preload_calls: the worker %s%s failed\n",
			launched == FILTERED ? "under the filter "
			: launched	     ? "under media_process_run "
					     : "",
			what);
		exit(3);
	}
}

/* Both sides of a pair, in turns, each round: the medians of their
 * figures and of the per-round ratios. */
static void rounds_of(int rounds, int first_launched, const char *first,
		      int second_launched, const char *second, long calls,
		      double *a_med, double *b_med, double *ratio_med)
{
	double a[MAX_ROUNDS], b[MAX_ROUNDS], ratio[MAX_ROUNDS];
	for (int r = 0; r < rounds; r++) {
		if (r % 2) {
			measure(second_launched, second, calls, &b[r], 1);
			measure(first_launched, first, calls, &a[r], 1);
		} else {
			measure(first_launched, first, calls, &a[r], 1);
			measure(second_launched, second, calls, &b[r], 1);
		}
		ratio[r] = a[r] / b[r];
	}
	*a_med = median(a, rounds);
	*b_med = median(b, rounds);
	*ratio_med = median(ratio, rounds);
}

static int available_cores(void)
{
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof(set), &set) == 0)
		return CPU_COUNT(&set);
	return (int)sysconf(_SC_NPROCESSORS_ONLN);
}

/* Whether the launcher runs a program under its filter here. */
static int filter_offered(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		dup2(null, 2);
		execl(launcher, launcher, "--backend", "filter", "--", "true",
		      (char *)NULL);
		_exit(127);
	}
	int status;
	return pid > 0 && waitpid(pid, &status, 0) == pid &&
	       WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static int report(int rounds, long calls)
{
	int over = 0;
	static const struct {
		const char *what, *name;
	} own[] = {
		{ "zero", "read(2) of 64 bytes from /dev/zero" },
		{ "pipe", "write+read of 64 bytes through a pipe" },
		{ "open", "open+close of /dev/null" },
		{ "stat", "stat of /dev/null" },
	};
	printf("A program's own descriptors and paths, under media_process_run "
	       "and without it\n");
	printf("%-40s %11s %11s %7s %6s\n", "operation", "launched ns",
	       "plain ns", "ratio", "bound");
	for (size_t i = 0; i < sizeof(own) / sizeof(own[0]); i++) {
		double l, p, m;
		rounds_of(rounds, 1, own[i].what, 0, own[i].what, calls, &l, &p,
			  &m);
		printf("%-40s %11.1f %11.1f %7.3f %6.2f%s\n", own[i].name, l, p,
		       m, 1.1, m > 1.1 ? "  OVER" : "");
		over |= m > 1.1;
	}

	printf("\nA program that touches no node, started by one joined to a "
	       "served machine\nand by a plain one\n");
	printf("%-40s %11s %11s %7s %6s\n", "program", "joined ns", "plain ns",
	       "ratio", "bound");
	char name[64];
	snprintf(name, sizeof(name), "preload_calls-%d", (int)getpid());
	pid_t served = serve_machine(name);
	joining = name;
	for (int k = 0; k < STARTS; k++) {
		double l, p, m;
		long starts_per_round = calls / 2000 > 0 ? calls / 2000 : 1;
		rounds_of(rounds, 1, starts[k].what, 0, starts[k].what,
			  starts_per_round, &l, &p, &m);
		printf("%-40s %11.0f %11.0f %7.3f %6.2f%s\n", starts[k].name, l,
		       p, m, 1.1, m > 1.1 ? "  OVER" : "");
		over |= m > 1.1;
	}
	joining = NULL;
	kill(served, SIGTERM);
	waitpid(served, NULL, 0);

	printf("\nThe control device's commands under the machine, against "
	       "a bare AF_UNIX\nrequest and reply between two processes; "
	       "round trips: the messages a call\nsends to the machine, "
	       "counted by tracing a client's system calls; calls: all\nthe "
	       "system calls one ioctl makes in the program (the bare round "
	       "trip's: 2)\n");
	printf("%-22s %11s %8s %11s %11s %7s %6s\n", "command", "round trips",
	       "calls", "ioctl ns", "AF_UNIX ns", "ratio", "bound");
	long slow_calls = calls / 50 > 0 ? calls / 50 : 1;
	for (int c = 0; c < COMMANDS; c++) {
		char trips_of[64];
		snprintf(trips_of, sizeof(trips_of), "trips=%s",
			 commands[c].name);
		double traced[2];
		measure(1, trips_of, 200, traced, 2);
		double sent = traced[0];
		double ioc, bare, m;
		rounds_of(rounds, 1, commands[c].name, 0, "transport",
			  slow_calls, &ioc, &bare, &m);
		/* Untraceable here: the most a command may need. */
		int trips = sent < 0 ? 2 : (int)(sent + 0.5);
		if (trips < 1)
			trips = 1;
		double bound = 2.0 * trips;
		char shown[16], made[16];
		snprintf(shown, sizeof(shown), sent < 0 ? "?" : "%d", trips);
		snprintf(made, sizeof(made), traced[1] < 0 ? "?" : "%.1f",
			 traced[1]);
		printf("%-22s %11s %8s %11.1f %11.1f %7.3f %6.2f%s\n",
		       commands[c].name, shown, made, ioc, bare, m, bound,
		       m > bound ? "  OVER" : "");
		over |= m > bound;
	}

	printf("\nUnder the launcher's system-call filter (--backend filter), "
	       "against the\nplain program and, for a command, against the "
	       "preload\n");
	int offered = filter_offered();
	if (!offered)
		printf("(the system offers no filter here)\n");
	printf("%-40s %11s %11s %7s %6s\n", "operation", "filter ns",
	       "other ns", "ratio", "bound");
	for (size_t i = 0; offered && i < sizeof(own) / sizeof(own[0]); i++) {
		double l, p, m;
		rounds_of(rounds, FILTERED, own[i].what, PLAIN, own[i].what,
			  i < 2 ? calls : calls / 10, &l, &p, &m);
		/* The descriptors' calls are the filter's few instructions;
		 * a path's is the supervisor's question. */
		int bounded = i < 2;
		printf("%-40s %11.1f %11.1f %7.3f %6s%s\n", own[i].name, l, p,
		       m, bounded ? "1.10" : "-",
		       bounded && m > 1.1 ? "  OVER" : "");
		over |= bounded && m > 1.1;
	}
	if (offered) {
		double f, p, m;
		rounds_of(rounds, FILTERED, "MEDIA_IOC_GETBIND", LAUNCHED,
			  "MEDIA_IOC_GETBIND", slow_calls, &f, &p, &m);
		printf("%-40s %11.1f %11.1f %7.3f %6s\n",
		       "MEDIA_IOC_GETBIND, filter against preload", f, p, m,
		       "-");
	}

	double eight, one, m;
	rounds_of(rounds, 1, "clients=8", 1, "clients=1", 0, &eight, &one, &m);
	int cores = available_cores();
	printf("\n%-40s %11s %11s %7s %6s\n",
	       "MEDIA_IOC_GETBIND, processes at once", "8 calls/s", "1 calls/s",
	       "ratio", "least");
	if (cores >= 8) {
		printf("%-40s %11.0f %11.0f %7.2f %6.1f%s\n",
		       "8 clients' aggregate rate against one's", eight, one, m,
		       3.0, m < 3.0 ? "  UNDER" : "");
		over |= m < 3.0;
	} else {
		printf("%-40s %11.0f %11.0f %7.2f %6s\n",
		       "8 clients' aggregate rate against one's", eight, one, m,
		       "-");
		printf("(%d cores here: the bound of 3 needs 8 or more)\n",
		       cores);
	}
	return over;
}

int main(int argc, char **argv)
{
	int rounds = 15;
	long calls = 100000;
	const char *work = NULL;
	for (int i = 1; i < argc; i++) {
		if (strncmp(argv[i], "--rounds=", 9) == 0)
			rounds = atoi(argv[i] + 9);
		else if (strncmp(argv[i], "--calls=", 8) == 0)
			calls = atol(argv[i] + 8);
		else if (strncmp(argv[i], "--run=", 6) == 0)
			launcher = argv[i] + 6;
		else if (strncmp(argv[i], "--worker=", 9) == 0 && i + 1 < argc)
			work = argv[i] + 9, calls = atol(argv[++i]);
		else {
			fprintf(stderr, "usage: preload_calls --run=LAUNCHER "
					"[--rounds=N] [--calls=N]\n");
			return 2;
		}
	}
	if (work)
		return worker(work, calls);
	if (!launcher || rounds < 1 || rounds > MAX_ROUNDS || calls < 1) {
		fprintf(stderr, "preload_calls: --run=LAUNCHER, rounds "
				"1..1000, calls 1 or more\n");
		return 2;
	}
	static char self[4096];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n <= 0)
		die("/proc/self/exe");
	self[n] = '\0';
	self_path = self;
	signal(SIGPIPE, SIG_IGN);
	return report(rounds, calls);
}
