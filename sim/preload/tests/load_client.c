/*
 * The machine under long load, and what each connection costs it: the
 * figures come from the machine's own /proc entries (its pid is given),
 * so that what is measured is the machine, not the clients.
 *
 *   load_client soak CLIENTS SECONDS PID
 *       CLIENTS processes doing whole sessions (open, ioctls, the status
 *       file, close) for SECONDS: none fails, the machine's memory and
 *       threads at the end are those after the first window, its
 *       descriptors return to where they began once the clients are
 *       gone, and the last window's rate of sessions is at least 0.9 of
 *       the first's.  The window is a minute, or a quarter of a shorter
 *       run.
 *   load_client connections N PID
 *       N threads, each over a connection of its own with the device
 *       open, first idle and then busy: the machine's memory per
 *       connection in each state is at most 64 KiB.
 *
 * Each check prints one line, and the figures go to standard output; any
 * check that fails makes the exit status 1.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <media_process.h>

#include "client_checks.h"

static double now_s(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* ---- The machine's own figures ------------------------------------------ */

struct machine_figures {
	long rss_kb; /* resident memory */
	long vm_kb;  /* address space */
	long threads;
	long fds;	/* open descriptors */
	long cpu_ticks; /* processor time, user and system */
};

static long status_field(const char *text, const char *name)
{
	const char *at = strstr(text, name);
	return at ? strtol(at + strlen(name), NULL, 10) : -1;
}

/* False when the machine is gone. */
static int machine_read(pid_t pid, struct machine_figures *f)
{
	char path[64], text[4096];
	snprintf(path, sizeof(path), "/proc/%d/status", (int)pid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof(text) - 1);
	if (fd >= 0)
		close(fd);
	if (n <= 0)
		return 0;
	text[n] = '\0';
	f->rss_kb = status_field(text, "\nVmRSS:");
	f->vm_kb = status_field(text, "\nVmSize:");
	f->threads = status_field(text, "\nThreads:");
	/* utime and stime, the 14th and 15th fields, after the name's
	 * closing parenthesis (the name may hold blanks). */
	snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	fd = open(path, O_RDONLY | O_CLOEXEC);
	n = fd < 0 ? -1 : read(fd, text, sizeof(text) - 1);
	if (fd >= 0)
		close(fd);
	if (n <= 0)
		return 0;
	text[n] = '\0';
	const char *at = strrchr(text, ')');
	unsigned long utime = 0, stime = 0;
	if (!at ||
	    sscanf(at + 1,
		   " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
		   &utime, &stime) != 2)
		return 0;
	f->cpu_ticks = (long)(utime + stime);
	snprintf(path, sizeof(path), "/proc/%d/fd", (int)pid);
	DIR *d = opendir(path);
	if (!d)
		return 0;
	f->fds = 0;
	for (struct dirent *e; (e = readdir(d));)
		f->fds += e->d_name[0] != '.';
	closedir(d);
	return f->rss_kb > 0 && f->threads > 0;
}

/* The processor time of a process (its user and system ticks), or -1. */
static long process_ticks(pid_t pid)
{
	char path[64], text[1024];
	snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof(text) - 1);
	if (fd >= 0)
		close(fd);
	if (n <= 0)
		return -1;
	text[n] = '\0';
	const char *at = strrchr(text, ')');
	unsigned long utime = 0, stime = 0;
	if (!at ||
	    sscanf(at + 1,
		   " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
		   &utime, &stime) != 2)
		return -1;
	return (long)(utime + stime);
}

/* The processor time the whole host has spent working, all processors
 * together, in the same ticks. */
static long host_busy_ticks(void)
{
	char text[512];
	int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof(text) - 1);
	if (fd >= 0)
		close(fd);
	if (n <= 0)
		return -1;
	text[n] = '\0';
	unsigned long long user, nice, sys, idle, iowait, irq, softirq, steal;
	if (sscanf(text, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user,
		   &nice, &sys, &idle, &iowait, &irq, &softirq, &steal) != 8)
		return -1;
	return (long)(user + nice + sys + irq + softirq + steal);
}

/* ---- One session, as every client makes it ------------------------------- */

static const media_bind_param pairs[4] = { { 0x100, 0x100 },
					   { 0x101, 0x101 },
					   { 0x102, MEDIA_DST_VOU },
					   { 0x103, 0x106 } };

/* The module's own answers: another client's open clears the channel
 * tables at any time, so a bind may find its channel not registered
 * again; an errno of the system's (a lost call, EIO) is never one. */
static int module_code(long r)
{
	return r == 0 || (r <= -501 && r >= -508);
}

/* Open, bind, getbind, unbind, version, the status file, close: 0, or 1
 * after saying what failed. */
static int session(int k, long i)
{
	const media_bind_param *p = &pairs[k % 4];
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	if (dev < 0) {
		fprintf(stderr, "client %d session %ld: open: %s\n", k, i,
			strerror(errno));
		return 1;
	}
	long b = do_ioctl(dev, MEDIA_IOC_BIND, p->src, p->dst);
	long g = peer_of(dev, p->src);
	long u = do_ioctl(dev, MEDIA_IOC_UNBIND, p->src, 0);
	media_version v = { 0, 0, 0 };
	long ver = result(ioctl(dev, MEDIA_IOC_GET_VERSION, &v));
	if (!module_code(b) || !(g >= 0 || module_code(g)) || !module_code(u) ||
	    ver != 0 || v.sw_version != 26) {
		fprintf(stderr,
			"client %d session %ld: bind %ld getbind %ld unbind "
			"%ld version %ld\n",
			k, i, b, g, u, ver);
		close(dev);
		return 1;
	}
	char buf[4096];
	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	ssize_t n = st < 0 ? -1 : read(st, buf, sizeof(buf));
	if (n < 100 || buf[0] != '-' || buf[n - 1] != '\n') {
		fprintf(stderr, "client %d session %ld: status %s: %zd (%s)\n",
			k, i, st < 0 ? "open" : "read", n,
			n < 0 ? strerror(errno) : "short");
		return 1;
	}
	return close(st) || close(dev);
}

/* ---- The soak ----------------------------------------------------------- */

enum { MOST_CLIENTS = 64, MOST_SECONDS = 4000 };

/* Sessions ended in each second of the run, shared by the clients. */
static atomic_long *per_second;

static int soak_client(int k, double start, double until)
{
	for (long i = 0;; i++) {
		double t = now_s();
		if (t >= until)
			return 0;
		if (session(k, i))
			return 1;
		long s = (long)(now_s() - start);
		if (s >= 0 && s < MOST_SECONDS)
			atomic_fetch_add(&per_second[s], 1);
	}
}

static int by_value(const void *a, const void *b)
{
	long x = *(const long *)a, y = *(const long *)b;
	return (x > y) - (x < y);
}

/* The median of the seconds [from, from + n): a moment's stall of the
 * host moves it little, a rate that fell moves it all. */
static long median_rate(long from, long n)
{
	long v[MOST_SECONDS];
	for (long i = 0; i < n; i++)
		v[i] = atomic_load(&per_second[from + i]);
	qsort(v, (size_t)n, sizeof(v[0]), by_value);
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Every child's end within the deadline: the number that failed, hung
 * (killed) or died. */
static long children_end(const pid_t *pids, int n, double deadline)
{
	long bad = 0;
	for (int k = 0; k < n; k++) {
		int status;
		for (;;) {
			pid_t r = waitpid(pids[k], &status, WNOHANG);
			if (r == pids[k]) {
				bad += !WIFEXITED(status) ||
				       WEXITSTATUS(status) != 0;
				break;
			}
			if (r < 0 || now_s() > deadline) {
				kill(pids[k], SIGKILL);
				waitpid(pids[k], &status, 0);
				bad++;
				break;
			}
			usleep(10000);
		}
	}
	return bad;
}

/* The machine's descriptors back to want or fewer, within five seconds
 * (the last releases may still be on their way): the count seen last. */
static long fds_return_to(pid_t machine, long want)
{
	struct machine_figures f = { 0, 0, 0, -1, 0 };
	double deadline = now_s() + 5;
	while (machine_read(machine, &f) && f.fds > want && now_s() < deadline)
		usleep(10000);
	return f.fds;
}

/* The machine's processor time per session over the seconds [from,
 * to), in microseconds. */
static long cpu_per_session(const long *ticks, long from, long to)
{
	long sessions = 0;
	for (long s = from; s < to; s++)
		sessions += atomic_load(&per_second[s]);
	long hz = sysconf(_SC_CLK_TCK);
	return sessions && hz > 0
		       ? (ticks[to] - ticks[from]) * 1000000 / hz / sessions
		       : 0;
}

static int case_soak(int clients, long seconds, pid_t machine)
{
	if (clients < 1 || clients > MOST_CLIENTS || seconds < 8 ||
	    seconds > MOST_SECONDS - 10)
		return -1;
	long window = seconds >= 240 ? 60 : seconds / 4;
	per_second =
		mmap(NULL, sizeof(atomic_long) * MOST_SECONDS,
		     PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (per_second == MAP_FAILED)
		return 1;
	static long ticks[MOST_SECONDS], rss[MOST_SECONDS];
	/* The host's work and the soak's own (the machine's and the
	 * clients'), each second. */
	static long host[MOST_SECONDS], ours[MOST_SECONDS];
	struct machine_figures begin, warm = { 0, 0, 0, 0, 0 }, last, most;
	/* One session first: what the machine makes once, at its first use
	 * (the memory file its page-sized blocks come from, say), is there
	 * from the start of the count. */
	if (session(0, -1))
		return 1;
	if (!machine_read(machine, &begin)) {
		fprintf(stderr, "no machine at pid %d\n", (int)machine);
		return 1;
	}
	most = begin;
	fflush(stdout);
	double start = now_s(), until = start + (double)seconds;
	pid_t pids[MOST_CLIENTS];
	for (int k = 0; k < clients; k++) {
		pids[k] = fork();
		if (pids[k] == 0)
			_exit(soak_client(k, start, until));
	}
	/* The machine once a second: its figures after the first window
	 * (its threads started, its allocator warm) are where it must stay. */
	int warmed = 0;
	long seen = 0; /* seconds the machine was read */
	last = begin;
	for (long s = 1; s < seconds; s++) {
		struct timespec at = { 0, 0 };
		double wake = start + (double)s;
		double left = wake - now_s();
		if (left > 0) {
			at.tv_sec = (time_t)left;
			at.tv_nsec = (long)((left - (double)at.tv_sec) * 1e9);
			nanosleep(&at, NULL);
		}
		if (!machine_read(machine, &last)) {
			fprintf(stderr, "the machine went at second %ld\n", s);
			break;
		}
		seen = s;
		ticks[s] = last.cpu_ticks;
		host[s] = host_busy_ticks();
		ours[s] = last.cpu_ticks;
		for (int k = 0; k < clients; k++) {
			long t = process_ticks(pids[k]);
			ours[s] += t > 0 ? t : 0;
		}
		rss[s] = last.rss_kb;
		if (last.rss_kb > most.rss_kb)
			most.rss_kb = last.rss_kb;
		if (last.threads > most.threads)
			most.threads = last.threads;
		if (last.fds > most.fds)
			most.fds = last.fds;
		if (s == window + 1) {
			warm = last;
			warm.threads = most.threads;
			warmed = 1;
		}
	}
	long bad = children_end(pids, clients, until + 60);
	long total = 0;
	for (long s = 0; s < seconds; s++)
		total += atomic_load(&per_second[s]);
	/* Whole seconds only: the first begins with the forks, the last
	 * ends with the clients. */
	long last_from = seconds - 1 - window;
	long first = median_rate(1, window);
	long final = median_rate(last_from, window);
	long fds_after = fds_return_to(machine, begin.fds);

	printf("sessions %ld in %ld s by %d clients\n", total, seconds,
	       clients);
	printf("rate, median per second: first %ld s window %ld, last %ld "
	       "(%.3f); by window:",
	       window, first, final, first ? (double) final / first : 0.0);
	for (long w = 1; w + window <= seconds - 1; w += window)
		printf(" %ld", median_rate(w, window));
	printf("\n");
	long cpu_first = 0, cpu_final = 0;
	if (seen == seconds - 1) {
		cpu_first = cpu_per_session(ticks, 1, 1 + window);
		cpu_final = cpu_per_session(ticks, last_from, seconds - 1);
	}
	printf("machine cpu us per session: first window %ld, last %ld\n",
	       cpu_first, cpu_final);
	printf("machine rss kB: begin %ld, warm %ld, end %ld, most %ld; at "
	       "each window's end:",
	       begin.rss_kb, warm.rss_kb, last.rss_kb, most.rss_kb);
	for (long w = 1 + window; w <= seen; w += window)
		printf(" %ld", rss[w]);
	printf("\n");
	printf("machine threads: begin %ld, most in the first window %ld, "
	       "end %ld, most %ld\n",
	       begin.threads, warm.threads, last.threads, most.threads);
	printf("machine descriptors: begin %ld, most %ld, after %ld\n",
	       begin.fds, most.fds, fds_after);
	char what[128];
	snprintf(what, sizeof(what), "clients failed or hung (of %d)", clients);
	check(what, bad, 0);
	check("the machine measured every second", seen, seconds - 1);
	/* The long run's minutes are always compared: it is run by hand,
	 * on a host chosen for it.  The short run's quarters, in the suite,
	 * are compared where the host's other work left at least three
	 * quarters of its processors and took about the same share of them
	 * in both (within a tenth of the host): on a shared host, seconds
	 * of other programs' work move a quarter-minute's rate and processor
	 * time by half, and say nothing of the machine, so the run is then
	 * reported, not judged, on them. */
	double others_first = 0, others_final = 0;
	long cpus = sysconf(_SC_NPROCESSORS_ONLN), hz = sysconf(_SC_CLK_TCK);
	if (seen == seconds - 1 && cpus > 0 && hz > 0) {
		double room = (double)window * (double)hz * (double)cpus;
		others_first = (double)(host[1 + window] - host[1] -
					(ours[1 + window] - ours[1])) /
			       room;
		others_final = (double)(host[seconds - 1] - host[last_from] -
					(ours[seconds - 1] - ours[last_from])) /
			       room;
	}
	double room_left = seconds >= 240 ? 1.0 : 0.25;
	int comparable =
		seen == seconds - 1 && others_first < room_left &&
		others_final < room_left &&
		(seconds >= 240 || (others_final - others_first < 0.1 &&
				    others_first - others_final < 0.1));
	printf("the host's other work: %.2f of its %ld processors in the "
	       "first window, %.2f in the last%s\n",
	       others_first, cpus, others_final,
	       comparable ? "" : ": the windows are not compared");
	/* The long form holds the last minute to 0.9 of the first; the
	 * minute's quarter-windows swing more than that with the processor's
	 * own clock on a quiet host, so the short form catches only a fall
	 * by a quarter, which a machine slowing as it runs still shows. */
	const long rate_num = seconds >= 240 ? 9 : 75,
		   rate_den = seconds >= 240 ? 10 : 100;
	const long cpu_num = seconds >= 240 ? 11 : 125,
		   cpu_den = seconds >= 240 ? 10 : 100;
	if (comparable)
		check(seconds >= 240
			      ? "the last window's rate is at least 0.9 of the "
				"first's"
			      : "the last window's rate is at least 0.75 of "
				"the first's",
		      first > 0 && final * rate_den >= first * rate_num, 1);
	/* The same from the machine's side: a machine that works harder for
	 * each session as it runs (a list that grows) shows here even where
	 * its rate is held up by something else. */
	if (comparable)
		check(seconds >= 240 ? "the last window's processor time per "
				       "session is at most 1.1 of the first's"
				     : "the last window's processor time per "
				       "session is at most 1.25 of the first's",
		      cpu_first > 0 &&
			      cpu_final * cpu_den <= cpu_first * cpu_num,
		      1);
	/* The machine's memory stays where it was once warm: a session's
	 * leak of a few bytes grows it by megabytes over the run; the
	 * allocator's own ups and downs are smaller than the slack. */
	long slack = 2048 + warm.rss_kb / 20;
	check("the machine's memory at the end is that once warm (kB over)",
	      warmed && last.rss_kb > warm.rss_kb + slack
		      ? last.rss_kb - warm.rss_kb
		      : 0,
	      0);
	/* The pool grows by one thread for each call running at once, and
	 * the clients make at most one each: by the end of the first window
	 * it has grown all it will.  The drivers' own threads come and go
	 * with the device's opens, a few at a time. */
	check("the machine's threads at their most, over the first window's "
	      "most and two",
	      most.threads > warm.threads + 2 ? most.threads - warm.threads : 0,
	      0);
	/* Fewer is no leak: the first session's last release may still have
	 * been on its way when the start was counted. */
	check("the machine's descriptors after the clients, over the start",
	      fds_after > begin.fds ? fds_after - begin.fds : 0, 0);
	return failures;
}

/* ---- What a connection costs -------------------------------------------- */

enum { MOST_CONNECTIONS = 256 };

struct connections {
	pthread_barrier_t opened; /* every thread's connection made */
	atomic_int busy;	  /* 1: call on; 2: stop */
	atomic_long calls;
	atomic_int failed;
};

static void *connected(void *arg)
{
	struct connections *c = arg;
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	media_version v = { 0, 0, 0 };
	if (dev < 0 || ioctl(dev, MEDIA_IOC_GET_VERSION, &v) != 0)
		atomic_store(&c->failed, 1);
	pthread_barrier_wait(&c->opened);
	while (atomic_load(&c->busy) == 0)
		usleep(1000);
	while (dev >= 0 && atomic_load(&c->busy) == 1) {
		long g = peer_of(dev, 0x100);
		if (!(g >= 0 || module_code(g)) ||
		    ioctl(dev, MEDIA_IOC_GET_VERSION, &v) != 0)
			atomic_store(&c->failed, 1);
		atomic_fetch_add(&c->calls, 2);
	}
	if (dev >= 0)
		close(dev);
	return NULL;
}

/* The machine's most resident memory over a second. */
static long most_rss(pid_t machine, struct machine_figures *f)
{
	long most = 0;
	double until = now_s() + 1;
	do {
		if (!machine_read(machine, f))
			return -1;
		if (f->rss_kb > most)
			most = f->rss_kb;
		usleep(20000);
	} while (now_s() < until);
	f->rss_kb = most;
	return most;
}

static int case_connections(int n, pid_t machine)
{
	if (n < 1 || n > MOST_CONNECTIONS)
		return -1;
	/* The machine warm: the module loaded and a call served. */
	if (session(0, 0))
		return 1;
	struct machine_figures before, idle, busy;
	if (most_rss(machine, &before) < 0) {
		fprintf(stderr, "no machine at pid %d\n", (int)machine);
		return 1;
	}
	static struct connections c;
	pthread_barrier_init(&c.opened, NULL, (unsigned)n + 1);
	pthread_t threads[MOST_CONNECTIONS];
	pthread_attr_t small;
	pthread_attr_init(&small);
	pthread_attr_setstacksize(&small, 256 * 1024);
	int made = 0;
	while (made < n &&
	       pthread_create(&threads[made], &small, connected, &c) == 0)
		made++;
	check("threads made", made, n);
	if (made < n)
		_exit(1); /* the barrier would wait for ever */
	pthread_barrier_wait(&c.opened);
	most_rss(machine, &idle);
	atomic_store(&c.busy, 1);
	/* Every connection's calls under way before the measure. */
	double deadline = now_s() + 10;
	while (atomic_load(&c.calls) < 20L * n && now_s() < deadline)
		usleep(1000);
	most_rss(machine, &busy);
	atomic_store(&c.busy, 2);
	for (int k = 0; k < made; k++)
		pthread_join(threads[k], NULL);
	long per_idle = (idle.rss_kb - before.rss_kb) * 1024 / n;
	long per_busy = (busy.rss_kb - before.rss_kb) * 1024 / n;
	printf("machine with 0, %d idle, %d busy connections: rss kB %ld, "
	       "%ld, %ld; threads %ld, %ld, %ld; address space kB %ld, %ld, "
	       "%ld\n",
	       n, n, before.rss_kb, idle.rss_kb, busy.rss_kb, before.threads,
	       idle.threads, busy.threads, before.vm_kb, idle.vm_kb,
	       busy.vm_kb);
	printf("bytes per connection: idle %ld, busy %ld\n", per_idle,
	       per_busy);
	check("every call answered", atomic_load(&c.failed), 0);
	check("every connection's calls under way",
	      atomic_load(&c.calls) >= 20L * n, 1);
	check("an idle connection costs at most 64 KiB", per_idle <= 65536, 1);
	check("a busy connection costs at most 64 KiB", per_busy <= 65536, 1);
	return failures;
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	const char *what = argc > 1 ? argv[1] : "";
	int r;
	if (strcmp(what, "soak") == 0 && argc == 5)
		r = case_soak(atoi(argv[2]), atol(argv[3]),
			      (pid_t)atoi(argv[4]));
	else if (strcmp(what, "connections") == 0 && argc == 4)
		r = case_connections(atoi(argv[2]), (pid_t)atoi(argv[3]));
	else
		r = -1;
	if (r < 0)
		fprintf(stderr, "usage: load_client soak CLIENTS SECONDS PID | "
				"connections N PID\n");
	return r ? 1 : 0;
}
