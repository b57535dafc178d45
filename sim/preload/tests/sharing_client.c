/*
 * Processes that share one module, as processes share a kernel: a bind
 * made in one is seen in the others, an open file shared by fork keeps
 * one position and is released at its last close, clients in parallel
 * and clients killed mid-call leave the module serving.
 *
 *   sharing_client bind [PATH [SRC DST]]  bind (VPU 0 to encoder 0) and exit
 *   sharing_client fork_share LOG     parent and child share bind and position
 *   sharing_client seek_shared        a seek after the end keeps the
 *                                     descriptor and its shared position
 *   sharing_client vfork              vfork children leave the parent alone
 *   sharing_client parallel           eight clients doing whole sessions
 *   sharing_client load N SECONDS     N clients doing whole sessions for
 *                                     SECONDS, none failing
 *   sharing_client oops_thread SRC DST  a thread's bind that oopses ends
 *                                     that thread alone
 *   sharing_client killed LOG         clients killed in the middle of calls
 *   sharing_client machine_gone DIR   wait for DIR/go, then expect EIO
 *
 * LOG is the --log file of media_process_run.  Each check prints one
 * line; any that fails makes the exit status 1.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <media_process.h>

#include "client_checks.h"

extern char **environ;

static double now_s(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* As in limits_client: 0, the exit status, 1000 + a signal, or 2000
 * for a child still running at the deadline (then killed). */
static long child_end(pid_t pid, double seconds)
{
	double deadline = now_s() + seconds;
	for (;;) {
		int status;
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status)
						 : 1000 + WTERMSIG(status);
		if (r < 0)
			return -errno;
		if (now_s() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return 2000;
		}
		usleep(1000);
	}
}

/* Lines of the log that contain text. */
static long log_count(const char *log, const char *text)
{
	FILE *fp = fopen(log, "r");
	char line[512];
	long n = 0;
	while (fp && fgets(line, sizeof(line), fp))
		n += strstr(line, text) != NULL;
	if (fp)
		fclose(fp);
	return fp ? n : -1;
}

/* The count of text in the log once it reaches want, or what it is
 * after a few seconds: the machine may log a release just after the
 * process that held the file has gone, and its log file is written a
 * moment after each line, by a thread of its own. */
static long log_count_reaching(const char *log, const char *text, long want)
{
	double deadline = now_s() + 5;
	long n;
	while ((n = log_count(log, text)) != want && now_s() < deadline)
		usleep(5000);
	return n;
}

static const char released[] = "media process release success";
static const char opened[] = "media_process open success.";

static int case_bind(const char *path, unsigned src, unsigned dst)
{
	int fd = open(path, O_RDWR);
	if (fd < 0) {
		fprintf(stderr, "bind: cannot open %s: %s\n", path,
			strerror(errno));
		return 1;
	}
	long r = do_ioctl(fd, MEDIA_IOC_BIND, src, dst);
	if (r) {
		fprintf(stderr, "bind %#x %#x through %s: %ld\n", src, dst,
			path, r);
		return 1;
	}
	return close(fd) ? 1 : 0;
}

static int case_fork_share(const char *log)
{
	char whole[4096], buf[64];
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	check("open the device and the status file", dev >= 0 && st >= 0, 1);
	ssize_t n = read(st, whole, sizeof(whole));
	check("the status file reads whole", n > 100, 1);
	check("back to 10", lseek(st, 10, SEEK_SET), 10);
	fflush(stdout);
	int go[2], done[2];
	if (pipe(go) || pipe(done))
		return 2;
	long opens = log_count_reaching(log, opened, 1);
	pid_t child = fork();
	if (child == 0) {
		/* The child binds and reads on: the parent sees both. */
		close(go[1]);
		close(done[0]);
		char c = do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100) == 0 &&
					 read(st, buf, 10) == 10 &&
					 memcmp(buf, whole + 10, 10) == 0
				 ? 'y'
				 : 'n';
		/* Hold the files until the parent has closed its own. */
		if (write(done[1], &c, 1) != 1 || read(go[0], &c, 1) < 0)
			_exit(1);
		_exit(0);
	}
	close(go[0]);
	close(done[1]);
	char c = 0;
	check("the child bound and read 10 from 10 on",
	      read(done[0], &c, 1) == 1 && c == 'y', 1);
	check("the child's bind, seen by the parent", peer_of(dev, 0x100),
	      0x100);
	check("the position after the child's read", lseek(st, 0, SEEK_CUR),
	      20);
	check("the parent reads on from there",
	      read(st, buf, 10) == 10 && memcmp(buf, whole + 20, 10) == 0, 1);
	check("no open of the module's for the fork", log_count(log, opened),
	      opens);
	long releases = log_count(log, released);
	close(dev);
	close(st);
	usleep(100000);
	check("parent closed, child holds: no release yet",
	      log_count(log, released), releases);
	check("the child exits",
	      write(go[1], "x", 1) == 1 ? child_end(child, 10) : -1, 0);
	check("the child gone: the device's release",
	      log_count_reaching(log, released, releases + 1), releases + 1);
	close(go[1]);
	close(done[0]);
	return failures;
}

static int same_file(int fd, const struct stat *was)
{
	struct stat st;
	return fstat(fd, &st) == 0 && st.st_dev == was->st_dev &&
	       st.st_ino == was->st_ino;
}

/* A file for reading and writing, read to its end, then sought: the
 * program's descriptor stays the one it had, and every descriptor of
 * the open file (a dup, a forked child's) reads on from the one
 * position, as the kernel's file position is the open file's. */
static int case_seek_shared(void)
{
	char whole[4096], buf[64];
	int st = open(MEDIA_PROC_PATH, O_RDWR);
	check("open the status file for reading and writing", st >= 0, 1);
	ssize_t n = read(st, whole, sizeof(whole));
	check("it reads whole", n > 100, 1);
	check("  to its end", read(st, buf, sizeof(buf)), 0);
	struct stat was;
	fstat(st, &was);
	int dup_fd = dup(st);
	for (int round = 0; round < 3; round++) {
		check("back to 0", lseek(st, 0, SEEK_SET), 0);
		check("  the descriptor is the one it was", same_file(st, &was),
		      1);
		check("  the dup reads from 0",
		      read(dup_fd, buf, 10) == 10 &&
			      memcmp(buf, whole, 10) == 0,
		      1);
		check("  the position after the dup's read",
		      lseek(st, 0, SEEK_CUR), 10);
		check("  the first reads on from 10",
		      read(st, buf, 10) == 10 &&
			      memcmp(buf, whole + 10, 10) == 0,
		      1);
		check("  the dup's position", lseek(dup_fd, 0, SEEK_CUR), 20);
	}
	fflush(stdout);
	pid_t child = fork();
	if (child == 0)
		_exit(lseek(dup_fd, 5, SEEK_SET) == 5 &&
				      read(dup_fd, buf, 5) == 5 &&
				      memcmp(buf, whole + 5, 5) == 0 &&
				      same_file(dup_fd, &was)
			      ? 0
			      : 1);
	check("a forked child seeks to 5 and reads 5", child_end(child, 10), 0);
	check("  the parent's position after it", lseek(st, 0, SEEK_CUR), 10);
	check("  the parent reads on from there",
	      read(st, buf, 10) == 10 && memcmp(buf, whole + 10, 10) == 0, 1);
	check("to the end", lseek(st, n, SEEK_SET), (long)n);
	check("  nothing left", read(dup_fd, buf, sizeof(buf)), 0);
	check("  the descriptor is the one it was", same_file(st, &was), 1);
	close(dup_fd);
	close(st);
	return failures;
}

static int open_sockets(void)
{
	int n = 0;
	for (int fd = 0; fd < 4096; fd++) {
		struct stat st;
		n += fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
	}
	return n;
}

/* The child of a vfork runs in the parent's memory until it execs or
 * exits: what it does to its own descriptors is its own. */
static int case_vfork(void)
{
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	struct stat out_before, out_after;
	fstat(1, &out_before);
	check("bind 0x100 0x100", do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100),
	      0);
	fflush(stdout);
	int sockets = open_sockets();
	pid_t pid = vfork();
	if (pid == 0) {
		close_range(3, ~0U, 0);
		_exit(0);
	}
	check("vfork child closed its descriptors: exit", child_end(pid, 10),
	      0);
	check("  the parent's getbind", peer_of(dev, 0x100), 0x100);
	check("  the parent's sockets are the same ones",
	      open_sockets() - sockets, 0);
	char buf[16];
	check("  the parent's status file reads", read(st, buf, sizeof(buf)),
	      (long)sizeof(buf));

	pid = vfork();
	if (pid == 0) {
		dup2(st, 1);
		close(dev);
		_exit(0);
	}
	check("vfork child made the status file its stdout: exit",
	      child_end(pid, 10), 0);
	fstat(1, &out_after);
	check("  the parent's stdout is what it was",
	      out_after.st_dev == out_before.st_dev &&
		      out_after.st_ino == out_before.st_ino,
	      1);
	check("  the parent's device still open", peer_of(dev, 0x100), 0x100);

	/* posix_spawn (a vfork inside) with the status file as cat's
	 * standard input: cat prints it. */
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_adddup2(&fa, st, 0);
	posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
	char *argv[] = { "cat", NULL };
	lseek(st, 0, SEEK_SET);
	int r = posix_spawnp(&pid, "cat", &fa, NULL, argv, environ);
	posix_spawn_file_actions_destroy(&fa);
	check("posix_spawn cat with the status file as standard input",
	      r == 0 ? child_end(pid, 10) : -r, 0);
	check("  the parent's getbind after it", peer_of(dev, 0x100), 0x100);
	close(st);
	close(dev);
	return failures;
}

/* One client's sessions: each an open, the commands, a status read and
 * a close.  Other clients' opens clear the channel tables at any time,
 * so a bind may find a channel not yet registered again: the module's
 * own codes are answers, anything else (a lost call, EIO, a hang) is
 * not. */
static const media_bind_param pairs[4] = { { 0x100, 0x100 },
					   { 0x101, 0x101 },
					   { 0x102, MEDIA_DST_VOU },
					   { 0x103, 0x106 } };

static int module_code(long r)
{
	return r == 0 || (r <= -501 && r >= -508);
}

/* Sessions until there are that many, or until the clock says until
 * (when until is not 0). */
static int client_sessions_until(int k, int sessions, double until)
{
	const media_bind_param *p = &pairs[k % 4];
	char buf[4096];
	for (int i = 0; until ? now_s() < until : i < sessions; i++) {
		int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
		if (dev < 0) {
			fprintf(stderr, "client %d: open: %s\n", k,
				strerror(errno));
			return 1;
		}
		long b = do_ioctl(dev, MEDIA_IOC_BIND, p->src, p->dst);
		long g = peer_of(dev, p->src);
		long u = do_ioctl(dev, MEDIA_IOC_UNBIND, p->src, 0);
		media_version v = { 0, 0, 0 };
		long ver = result(ioctl(dev, MEDIA_IOC_GET_VERSION, &v));
		if (!module_code(b) || !(g >= 0 || module_code(g)) ||
		    !module_code(u) || ver != 0 || v.sw_version != 26) {
			fprintf(stderr,
				"client %d session %d: bind %ld getbind %ld "
				"unbind %ld version %ld\n",
				k, i, b, g, u, ver);
			return 1;
		}
		int st = open(MEDIA_PROC_PATH, O_RDONLY);
		ssize_t n = st < 0 ? -1 : read(st, buf, sizeof(buf));
		if (n < 100 || buf[0] != '-' || buf[n - 1] != '\n') {
			fprintf(stderr,
				"client %d session %d: status %s: %zd (%s)\n",
				k, i, st < 0 ? "open" : "read", n,
				n < 0 ? strerror(errno) : "short");
			return 1;
		}
		if (close(st) || close(dev))
			return 1;
	}
	/* The client's last word on its pair is a bind, made again while
	 * another's open has the channel away: whoever ends last leaves
	 * the pair bound. */
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	long b = -1;
	for (int tries = 0; dev >= 0 && b != 0 && tries < 1000; tries++) {
		b = do_ioctl(dev, MEDIA_IOC_BIND, p->src, p->dst);
		if (b == MEDIA_ERR_BAD_CHAN)
			usleep(1000);
	}
	if (b != 0)
		fprintf(stderr, "client %d: the last bind: %ld\n", k, b);
	close(dev);
	return b != 0;
}

static int client_sessions(int k, int sessions)
{
	return client_sessions_until(k, sessions, 0);
}

/* After the others: one session alone gets every answer exactly. */
static void whole_session(void)
{
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("alone after them: open", dev >= 0, 1);
	for (int i = 0; i < 4; i++)
		check("  bind",
		      do_ioctl(dev, MEDIA_IOC_BIND, pairs[i].src, pairs[i].dst),
		      0);
	for (int i = 0; i < 4; i++)
		check("  getbind", peer_of(dev, pairs[i].src), pairs[i].dst);
	char buf[4096];
	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	ssize_t n = read(st, buf, sizeof(buf) - 1);
	buf[n > 0 ? n : 0] = '\0';
	check("  the status file shows the four bindings",
	      strstr(buf, "VPU CHAN 0 BIND WITH ENC CHAN 0") &&
		      strstr(buf, "VPU CHAN 1 BIND WITH ENC CHAN 1") &&
		      strstr(buf, "VPU CHAN 2 BIND WITH VOU") &&
		      strstr(buf, "VPU CHAN 3 BIND WITH ENC CHAN 6"),
	      1);
	close(st);
	for (int i = 0; i < 4; i++)
		check("  unbind",
		      do_ioctl(dev, MEDIA_IOC_UNBIND, pairs[i].src, 0), 0);
	close(dev);
}

static int case_parallel(void)
{
	enum { CLIENTS = 8, SESSIONS = 150 };
	pid_t pids[CLIENTS];
	fflush(stdout);
	for (int k = 0; k < CLIENTS; k++) {
		pids[k] = fork();
		if (pids[k] == 0)
			_exit(client_sessions(k, SESSIONS));
	}
	long bad = 0;
	for (int k = 0; k < CLIENTS; k++)
		bad += child_end(pids[k], 60) != 0;
	check("of 8 clients doing 150 sessions each, failed or hung", bad, 0);
	/* One module for all: the clients' last binds are in the status
	 * file the parent reads. */
	char buf[4096];
	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	ssize_t n = st >= 0 ? read(st, buf, sizeof(buf) - 1) : -1;
	buf[n > 0 ? n : 0] = '\0';
	close(st);
	check("the clients' last binds, in the parent's status file",
	      strstr(buf, "VPU CHAN 0 BIND WITH ENC CHAN 0") &&
		      strstr(buf, "VPU CHAN 1 BIND WITH ENC CHAN 1") &&
		      strstr(buf, "VPU CHAN 2 BIND WITH VOU") &&
		      strstr(buf, "VPU CHAN 3 BIND WITH ENC CHAN 6"),
	      1);
	/* Unbound, so that the session after them binds afresh. */
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	for (int i = 0; i < 4; i++)
		do_ioctl(dev, MEDIA_IOC_UNBIND, pairs[i].src, 0);
	close(dev);
	whole_session();
	return failures;
}

/* Many clients at once for a while: every session of every client gets
 * the module's answers (no ENFILE, no EIO, no hang), and the machine
 * serves a session alone after them. */
static int case_load(int clients, double seconds)
{
	enum { MOST = 256 };
	pid_t pids[MOST];
	if (clients < 1 || clients > MOST || seconds <= 0)
		return 2;
	fflush(stdout);
	double until = now_s() + seconds;
	for (int k = 0; k < clients; k++) {
		pids[k] = fork();
		if (pids[k] == 0)
			_exit(client_sessions_until(k, 0, until));
	}
	long bad = 0;
	for (int k = 0; k < clients; k++)
		bad += child_end(pids[k], seconds + 60) != 0;
	char what[128];
	snprintf(what, sizeof(what),
		 "of %d clients doing sessions for %g s, failed or hung",
		 clients, seconds);
	check(what, bad, 0);
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	for (int i = 0; i < 4; i++)
		do_ioctl(dev, MEDIA_IOC_UNBIND, pairs[i].src, 0);
	close(dev);
	whole_session();
	return failures;
}

struct bind_pair {
	int dev;
	unsigned src, dst;
	int returned;
};

static void *bind_in_thread(void *arg)
{
	struct bind_pair *b = arg;
	do_ioctl(b->dev, MEDIA_IOC_BIND, b->src, b->dst);
	b->returned = 1;
	return NULL;
}

/* A bind whose driver oopses, made by one of two threads: that thread
 * ends in the call, and the other goes on with the process. */
static int case_oops_thread(unsigned src, unsigned dst)
{
	struct bind_pair b = { open(MEDIA_DEVICE_PATH, O_RDWR), src, dst, 0 };
	check("open the device", b.dev >= 0, 1);
	pthread_t t;
	check("a thread binds",
	      pthread_create(&t, NULL, bind_in_thread, &b) == 0 &&
		      pthread_join(t, NULL) == 0,
	      1);
	check("  and ended in the call", b.returned, 0);
	char buf[4096];
	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	check("the other thread reads the status file",
	      st >= 0 && read(st, buf, sizeof(buf)) > 100, 1);
	close(st);
	return failures;
}

/* A client in a loop of calls, killed by SIGKILL wherever it is. */
static int case_killed(const char *log)
{
	fflush(stdout);
	for (int round = 0; round < 10; round++) {
		pid_t pid = fork();
		if (pid == 0) {
			int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
			char buf[512];
			for (;;) {
				do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100);
				peer_of(dev, 0x100);
				int st = open(MEDIA_PROC_PATH, O_RDONLY);
				if (read(st, buf, sizeof(buf)) < 0)
					_exit(1);
				close(st);
			}
		}
		usleep(20000 + 7000 * round);
		kill(pid, SIGKILL);
		check("a client killed in the middle of its calls",
		      child_end(pid, 10), 1000 + SIGKILL);
	}
	/* Every open of the device released, the killed ones' too. */
	long opens = log_count_reaching(log, opened, 10);
	check("every open of the device released",
	      log_count_reaching(log, released, opens), opens);
	whole_session();
	check("  and its open released, too",
	      log_count_reaching(log, released, opens + 1), opens + 1);
	return failures;
}

/* Opens the module's files, says so with DIR/ready and waits for
 * DIR/go: by then the machine has been stopped. */
static int case_machine_gone(const char *dir)
{
	char ready[4096], go[4096];
	snprintf(ready, sizeof(ready), "%s/ready", dir);
	snprintf(go, sizeof(go), "%s/go", dir);
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	int st = open(MEDIA_PROC_PATH, O_WRONLY);
	check("open the device and the status file", dev >= 0 && st >= 0, 1);
	check("bind 0x100 0x100", do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100),
	      0);
	close(open(ready, O_WRONLY | O_CREAT, 0644));
	double deadline = now_s() + 20;
	while (access(go, F_OK) != 0 && now_s() < deadline)
		usleep(10000);
	check("the machine stopped before the deadline", access(go, F_OK), 0);
	check("ioctl after the machine has gone",
	      do_ioctl(dev, MEDIA_IOC_GETBIND, 0x100, 0), -EIO);
	check("write of the status file after it",
	      result(write(st, "hello\n", 6)), -EIO);
	check("a new open of the device fails",
	      open(MEDIA_DEVICE_PATH, O_RDWR) < 0, 1);
	check("close", close(dev) == 0 && close(st) == 0, 1);
	return failures;
}

int main(int argc, char **argv)
{
	const char *what = argc > 1 ? argv[1] : "";
	int r = -1;
	if (strcmp(what, "bind") == 0 && (argc <= 3 || argc == 5))
		r = case_bind(argc >= 3 ? argv[2] : MEDIA_DEVICE_PATH,
			      argc == 5 ? (unsigned)strtoul(argv[3], NULL, 0)
					: 0x100,
			      argc == 5 ? (unsigned)strtoul(argv[4], NULL, 0)
					: 0x100);
	else if (strcmp(what, "fork_share") == 0 && argc == 3)
		r = case_fork_share(argv[2]);
	else if (strcmp(what, "seek_shared") == 0 && argc == 2)
		r = case_seek_shared();
	else if (strcmp(what, "vfork") == 0 && argc == 2)
		r = case_vfork();
	else if (strcmp(what, "parallel") == 0 && argc == 2)
		r = case_parallel();
	else if (strcmp(what, "load") == 0 && argc == 4)
		r = case_load(atoi(argv[2]), atof(argv[3]));
	else if (strcmp(what, "oops_thread") == 0 && argc == 4)
		r = case_oops_thread((unsigned)strtoul(argv[2], NULL, 0),
				     (unsigned)strtoul(argv[3], NULL, 0));
	else if (strcmp(what, "killed") == 0 && argc == 3)
		r = case_killed(argv[2]);
	else if (strcmp(what, "machine_gone") == 0 && argc == 3)
		r = case_machine_gone(argv[2]);
	if (r < 0) {
		fprintf(stderr, "usage: sharing_client bind [PATH [SRC DST]] | "
				"fork_share LOG | seek_shared | vfork | "
				"parallel | load N "
				"SECONDS | oops_thread SRC DST | killed LOG | "
				"machine_gone DIR\n");
		return 2;
	}
	return r ? 1 : 0;
}
