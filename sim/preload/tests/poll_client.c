/*
 * A program waiting on nodes under media_process_run: poll, ppoll,
 * select, pselect and epoll on the chip example's device, the test
 * device poll_waker and a pipe at once, each wait checked for what woke
 * it, with which events, and not before its time.
 *
 *   poll_client CASE
 *
 * The machine has example_chip (with its block's model) and poll_waker
 * loaded.  Exits 0 when every check held, 1 with the failures on
 * standard error.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../../examples/driver/example_chip.h"

#define WAKER_SET_AND_WAKE 0x5701
#define WAKER_SET_QUIETLY 0x5702

static int failures;

#define CHECK(cond, ...)                                                   \
	do {                                                               \
		if (!(cond)) {                                             \
			fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, \
				#cond);                                    \
			fprintf(stderr, __VA_ARGS__);                      \
			fprintf(stderr, "\n");                             \
			failures++;                                        \
		}                                                          \
	} while (0)

static int64_t now_ms(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The three descriptors every case waits on. */
struct fds {
	int chip, waker, pipe_r, pipe_w;
};

static struct fds open_all(void)
{
	struct fds f;
	int p[2];
	f.chip = open("/dev/example_chip", O_WRONLY);
	f.waker = open("/dev/poll_waker", O_RDWR);
	if (f.chip < 0 || f.waker < 0 || pipe(p) != 0) {
		perror("open");
		exit(1);
	}
	f.pipe_r = p[0];
	f.pipe_w = p[1];
	ioctl(f.waker, WAKER_SET_QUIETLY, 0);
	return f;
}

/* ---- What makes a descriptor ready, from another thread after a
 * while ---- */

struct later {
	int fd;
	unsigned long cmd;
	unsigned long arg;
	int delay_ms;
};

static void *act(void *p)
{
	struct later *l = p;
	usleep((useconds_t)l->delay_ms * 1000);
	if (l->cmd == 0) {
		char b = 'x';
		if (write(l->fd, &b, 1) != 1)
			perror("write");
	} else if (l->cmd == EXCHIP_IOC_QUEUE) {
		struct exchip_job job = { 1, 1000 };
		if (ioctl(l->fd, EXCHIP_IOC_QUEUE, &job) != 0)
			perror("queue");
	} else if (ioctl(l->fd, l->cmd, l->arg) != 0) {
		perror("ioctl");
	}
	return NULL;
}

/* One step: what is done, how long after the wait starts, and what the
 * wait gives for chip, waker and pipe. */
struct step {
	const char *name;
	int which; /* 0 chip, 1 waker, 2 pipe */
	unsigned long cmd, arg;
	int delay_ms;
	int timeout_ms;
	short events[3];
	short expect[3]; /* revents */
	int at_least_ms; /* the wait took at least this long */
};

#define IN POLLIN
#define OUT POLLOUT

static const struct step steps[] = {
	/* Nothing happens: the time runs out, after all of it. */
	{ "timeout",
	  1,
	  WAKER_SET_QUIETLY,
	  0,
	  0,
	  60,
	  { IN, IN, IN },
	  { 0, 0, 0 },
	  55 },
	/* An ordinary descriptor among nodes. */
	{ "pipe", 2, 0, 0, 20, 5000, { IN, IN, IN }, { 0, 0, IN }, 15 },
	/* A driver's wake-up. */
	{ "waker",
	  1,
	  WAKER_SET_AND_WAKE,
	  IN,
	  20,
	  5000,
	  { IN, IN, IN },
	  { 0, IN, 0 },
	  15 },
	/* A change no wake-up tells of is seen only at the timeout. */
	{ "quiet",
	  1,
	  WAKER_SET_QUIETLY,
	  IN,
	  10,
	  150,
	  { IN, IN, IN },
	  { 0, IN, 0 },
	  140 },
	/* A hangup and an error are reported unasked. */
	{ "hangup",
	  1,
	  WAKER_SET_AND_WAKE,
	  POLLHUP | POLLERR,
	  20,
	  5000,
	  { IN, OUT, IN },
	  { 0, POLLHUP | POLLERR, 0 },
	  15 },
	/* The chip's frame interrupt: ready to read 5 ms after the
	 * queueing, not before. */
	{ "frame",
	  0,
	  EXCHIP_IOC_QUEUE,
	  0,
	  0,
	  5000,
	  { IN, IN, IN },
	  { IN, 0, 0 },
	  4 },
	/* Its room for more frames: ready to write at once. */
	{ "room", 0, 0, 0, -1, 5000, { OUT, IN, IN }, { OUT, 0, 0 }, 0 },
};

typedef int (*wait_fn)(struct fds *f, const struct step *s, short got[3]);

static int by_poll(struct fds *f, const struct step *s, short got[3])
{
	struct pollfd p[3] = { { f->chip, s->events[0], 0 },
			       { f->waker, s->events[1], 0 },
			       { f->pipe_r, s->events[2], 0 } };
	int n = poll(p, 3, s->timeout_ms);
	for (int i = 0; i < 3; i++)
		got[i] = p[i].revents;
	return n;
}

static int by_ppoll(struct fds *f, const struct step *s, short got[3])
{
	struct pollfd p[3] = { { f->chip, s->events[0], 0 },
			       { f->waker, s->events[1], 0 },
			       { f->pipe_r, s->events[2], 0 } };
	struct timespec t = { s->timeout_ms / 1000,
			      (long)(s->timeout_ms % 1000) * 1000000 };
	sigset_t none;
	sigemptyset(&none);
	int n = ppoll(p, 3, &t, &none);
	for (int i = 0; i < 3; i++)
		got[i] = p[i].revents;
	return n;
}

/* select's sets, and poll's revents as they show in them. */
static int by_select_with(struct fds *f, const struct step *s, short got[3],
			  int use_pselect)
{
	int fd[3] = { f->chip, f->waker, f->pipe_r };
	fd_set r, w, e;
	FD_ZERO(&r);
	FD_ZERO(&w);
	FD_ZERO(&e);
	int top = 0;
	for (int i = 0; i < 3; i++) {
		if (s->events[i] & POLLIN)
			FD_SET(fd[i], &r);
		if (s->events[i] & POLLOUT)
			FD_SET(fd[i], &w);
		FD_SET(fd[i], &e);
		if (fd[i] >= top)
			top = fd[i] + 1;
	}
	int n;
	if (use_pselect) {
		struct timespec t = { s->timeout_ms / 1000,
				      (long)(s->timeout_ms % 1000) * 1000000 };
		n = pselect(top, &r, &w, &e, &t, NULL);
	} else {
		struct timeval t = { s->timeout_ms / 1000,
				     (s->timeout_ms % 1000) * 1000 };
		int64_t start = now_ms();
		n = select(top, &r, &w, &e, &t);
		/* The time it did not wait is left in the timeout. */
		int64_t left = (int64_t)t.tv_sec * 1000 + t.tv_usec / 1000;
		int64_t took = now_ms() - start;
		CHECK(left >= 0 && left <= s->timeout_ms - took + 1,
		      "%s: %lld ms left after %lld of %d", s->name,
		      (long long)left, (long long)took, s->timeout_ms);
		CHECK(n != 0 || left == 0, "%s: timed out with %lld ms left",
		      s->name, (long long)left);
	}
	/* A hangup is readable; an error both readable and writable. */
	int bits = 0;
	for (int i = 0; i < 3; i++) {
		got[i] = 0;
		if (FD_ISSET(fd[i], &r))
			got[i] |= (s->events[i] & POLLIN) ? POLLIN : 0, bits++;
		if (FD_ISSET(fd[i], &w))
			got[i] |= POLLOUT, bits++;
		CHECK(!FD_ISSET(fd[i], &e), "%s: an exception on %d", s->name,
		      i);
	}
	CHECK(n < 0 || n == bits, "%s: select counted %d of %d bits", s->name,
	      n, bits);
	return n < 0 ? n : (got[0] != 0) + (got[1] != 0) + (got[2] != 0);
}

static int by_select(struct fds *f, const struct step *s, short got[3])
{
	return by_select_with(f, s, got, 0);
}

static int by_pselect(struct fds *f, const struct step *s, short got[3])
{
	return by_select_with(f, s, got, 1);
}

/* What select shows of the revents expected. */
static short as_select_sees(short events, short revents)
{
	short got = 0;
	if ((events & POLLIN) && (revents & (POLLIN | POLLHUP | POLLERR)))
		got |= POLLIN;
	if ((events & POLLOUT) && (revents & (POLLOUT | POLLERR)))
		got |= POLLOUT;
	return got;
}

static int by_epoll(struct fds *f, const struct step *s, short got[3])
{
	int fd[3] = { f->chip, f->waker, f->pipe_r };
	int ep = epoll_create1(EPOLL_CLOEXEC);
	for (int i = 0; i < 3; i++) {
		struct epoll_event e = { (uint32_t)s->events[i], { 0 } };
		e.data.u64 = 100 + (uint64_t)i;
		CHECK(epoll_ctl(ep, EPOLL_CTL_ADD, fd[i], &e) == 0,
		      "%s: add %d: %s", s->name, i, strerror(errno));
	}
	struct epoll_event out[8];
	int n = epoll_wait(ep, out, 8, s->timeout_ms);
	got[0] = got[1] = got[2] = 0;
	for (int i = 0; i < n; i++) {
		uint64_t d = out[i].data.u64;
		CHECK(d >= 100 && d < 103, "%s: data %llu", s->name,
		      (unsigned long long)d);
		if (d >= 100 && d < 103)
			got[d - 100] = (short)out[i].events;
	}
	close(ep);
	return n;
}

static const struct {
	const char *name;
	wait_fn wait;
	int as_select;
	int as_epoll;
} waits[] = {
	{ "poll", by_poll, 0, 0 },     { "ppoll", by_ppoll, 0, 0 },
	{ "select", by_select, 1, 0 }, { "pselect", by_pselect, 1, 0 },
	{ "epoll", by_epoll, 0, 1 },
};

/* What epoll shows of the revents expected: a change no wake-up told of
 * never reaches its ready list, and a hung-up node's stand-in may show
 * itself writable beside the hangup and the error. */
static short as_epoll_sees(const struct step *s, short got)
{
	if (strcmp(s->name, "quiet") == 0)
		return 0;
	if (strcmp(s->name, "hangup") == 0 && (got & POLLHUP))
		return (short)(got & ~POLLOUT);
	return got;
}

/* Every step through one way of waiting, on descriptors fresh for it. */
static void run_steps(const char *how)
{
	for (size_t w = 0; w < sizeof(waits) / sizeof(waits[0]); w++) {
		if (strcmp(waits[w].name, how) != 0)
			continue;
		struct fds f = open_all();
		for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
			const struct step *s = &steps[i];
			int fd[3] = { f.chip, f.waker, f.pipe_r };
			int target = s->which == 2 ? f.pipe_w : fd[s->which];
			struct later l = { target, s->cmd, s->arg,
					   s->delay_ms };
			pthread_t t;
			int acting = s->delay_ms >= 0;
			int64_t start = now_ms();
			if (acting)
				pthread_create(&t, NULL, act, &l);
			short got[3];
			int n = waits[w].wait(&f, s, got);
			int64_t took = now_ms() - start;
			if (acting)
				pthread_join(t, NULL);
			int expected = 0;
			for (int k = 0; k < 3; k++) {
				short want =
					waits[w].as_select
						? as_select_sees(s->events[k],
								 s->expect[k])
						: s->expect[k];
				if (waits[w].as_epoll) {
					want = as_epoll_sees(s, want);
					got[k] = s->expect[k] & POLLHUP
							 ? as_epoll_sees(s,
									 got[k])
							 : got[k];
				}
				expected += want != 0;
				CHECK(got[k] == want,
				      "%s %s: descriptor %d gave %#x, not %#x",
				      how, s->name, k, got[k], want);
			}
			CHECK(n == expected, "%s %s: %d ready, not %d (%s)",
			      how, s->name, n, expected,
			      n < 0 ? strerror(errno) : "");
			CHECK(took >= s->at_least_ms,
			      "%s %s: back after %lld ms, before %d", how,
			      s->name, (long long)took, s->at_least_ms);
			/* Back to nothing ready, but the chip's frame. */
			char b;
			while (s->which == 2 && read(f.pipe_r, &b, 1) != 1) {
			}
			ioctl(f.waker, WAKER_SET_QUIETLY, 0);
		}
		return;
	}
	fprintf(stderr, "no way of waiting %s\n", how);
	exit(2);
}

/* A child forked while the file is open waits on it as its parent does:
 * woken by the wake-up its parent's call makes. */
static void forked_child(void)
{
	struct fds f = open_all();
	int ready[2];
	if (pipe(ready) != 0)
		exit(1);
	pid_t pid = fork();
	if (pid == 0) {
		struct pollfd p = { f.waker, POLLIN, 0 };
		char b = 'r';
		/* Not ready yet: it waits for the wake-up. */
		int n = poll(&p, 1, 0);
		if (write(ready[1], &b, 1) != 1)
			_exit(3);
		int woken = poll(&p, 1, 5000);
		_exit(n == 0 && woken == 1 && p.revents == POLLIN ? 0 : 4);
	}
	char b;
	CHECK(read(ready[0], &b, 1) == 1, "the child did not start");
	usleep(30000);
	ioctl(f.waker, WAKER_SET_AND_WAKE, POLLIN);
	int status = 0;
	waitpid(pid, &status, 0);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "the child's wait: status %#x", status);
}

/* Level, edge and one-shot epoll on the waker. */
static void epoll_modes(void)
{
	struct fds f = open_all();
	struct epoll_event out[4];
	static const struct {
		const char *name;
		uint32_t flags;
		int second;	 /* a second wait after a second wake-up */
		int after_quiet; /* a wait with no wake-up in between */
	} modes[] = {
		{ "level", 0, 1, 1 },
		{ "edge", EPOLLET, 1, 0 },
		{ "oneshot", EPOLLONESHOT, 0, 0 },
	};
	for (size_t m = 0; m < sizeof(modes) / sizeof(modes[0]); m++) {
		int ep = epoll_create1(0);
		struct epoll_event e = { EPOLLIN | modes[m].flags, { 0 } };
		e.data.u64 = 7;
		ioctl(f.waker, WAKER_SET_QUIETLY, 0);
		CHECK(epoll_ctl(ep, EPOLL_CTL_ADD, f.waker, &e) == 0, "%s: %s",
		      modes[m].name, strerror(errno));
		CHECK(epoll_ctl(ep, EPOLL_CTL_ADD, f.waker, &e) == -1 &&
			      errno == EEXIST,
		      "%s: a second add", modes[m].name);
		CHECK(epoll_wait(ep, out, 4, 30) == 0, "%s: ready at first",
		      modes[m].name);
		ioctl(f.waker, WAKER_SET_AND_WAKE, POLLIN);
		int n = epoll_wait(ep, out, 4, 5000);
		CHECK(n == 1 && out[0].data.u64 == 7 &&
			      out[0].events == EPOLLIN,
		      "%s: woken %d", modes[m].name, n);
		n = epoll_wait(ep, out, 4, 30);
		CHECK(n == modes[m].after_quiet,
		      "%s: again without a wake-up: %d", modes[m].name, n);
		ioctl(f.waker, WAKER_SET_AND_WAKE, POLLIN);
		n = epoll_wait(ep, out, 4, 200);
		CHECK(n == modes[m].second, "%s: after a second wake-up: %d",
		      modes[m].name, n);
		if (modes[m].flags == EPOLLONESHOT) {
			CHECK(epoll_ctl(ep, EPOLL_CTL_MOD, f.waker, &e) == 0,
			      "re-arm: %s", strerror(errno));
			CHECK(epoll_wait(ep, out, 4, 5000) == 1,
			      "re-armed, it fires again");
		}
		/* Its readiness falls with no wake-up: a level set sees it. */
		ioctl(f.waker, WAKER_SET_QUIETLY, 0);
		CHECK(epoll_wait(ep, out, 4, 30) == 0, "%s: after the fall",
		      modes[m].name);
		CHECK(epoll_ctl(ep, EPOLL_CTL_DEL, f.waker, NULL) == 0,
		      "%s: del: %s", modes[m].name, strerror(errno));
		CHECK(epoll_ctl(ep, EPOLL_CTL_DEL, f.waker, NULL) == -1 &&
			      errno == ENOENT,
		      "%s: a second del", modes[m].name);
		ioctl(f.waker, WAKER_SET_AND_WAKE, POLLIN);
		CHECK(epoll_wait(ep, out, 4, 30) == 0, "%s: after del",
		      modes[m].name);
		close(ep);
	}
	/* A node closed leaves the set. */
	int ep = epoll_create1(0);
	struct epoll_event e = { EPOLLIN, { 0 } };
	CHECK(epoll_ctl(ep, EPOLL_CTL_ADD, f.waker, &e) == 0, "add");
	close(f.waker);
	CHECK(epoll_wait(ep, out, 4, 30) == 0, "a closed node reported");
	close(ep);
}

/* The control device has no poll: always ready, never in an epoll. */
static void without_poll(void)
{
	int fd = open("/dev/media_process", O_RDWR);
	CHECK(fd >= 0, "open: %s", strerror(errno));
	struct pollfd p = { fd, POLLIN | POLLOUT | POLLPRI, 0 };
	CHECK(poll(&p, 1, 5000) == 1 && p.revents == (POLLIN | POLLOUT),
	      "revents %#x", p.revents);
	int ep = epoll_create1(0);
	struct epoll_event e = { EPOLLIN, { 0 } };
	CHECK(epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == -1 && errno == EPERM,
	      "epoll_ctl: %s", strerror(errno));
	close(ep);
	close(fd);
}

static void on_alarm(int sig)
{
	(void)sig;
}

/* A signal ends a wait on a node with EINTR, as on any descriptor. */
static void interrupted(void)
{
	struct fds f = open_all();
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, NULL);
	struct pollfd p = { f.waker, POLLIN, 0 };
	ualarm(30000, 0);
	int64_t start = now_ms();
	int n = poll(&p, 1, 5000);
	CHECK(n == -1 && errno == EINTR, "poll gave %d (%s)", n,
	      strerror(errno));
	CHECK(now_ms() - start < 4000, "the signal did not end the wait");
}

/* Frames finished so far, once there are at least want (5 s at most). */
static unsigned frames_reach(int chip, unsigned want)
{
	struct exchip_stats st = { 0 };
	int64_t until = now_ms() + 5000;
	do {
		if (ioctl(chip, EXCHIP_IOC_STATS, &st) != 0)
			return 0;
		if (st.frames >= want)
			break;
		struct timespec nap = { 0, 1000000 };
		nanosleep(&nap, NULL);
	} while (now_ms() < until);
	return st.frames;
}

static int signal_within(int sig, int ms)
{
	sigset_t one;
	sigemptyset(&one);
	sigaddset(&one, sig);
	struct timespec t = { ms / 1000, (long)(ms % 1000) * 1000000 };
	return sigtimedwait(&one, NULL, &t) == sig;
}

/* SIGIO, or the signal F_SETSIG names, at each frame the chip finishes
 * while the file has O_ASYNC; none once it is cleared. */
static void sigio(void)
{
	int chip = open("/dev/example_chip", O_WRONLY);
	CHECK(chip >= 0, "open: %s", strerror(errno));
	sigset_t both;
	sigemptyset(&both);
	sigaddset(&both, SIGIO);
	sigaddset(&both, SIGUSR1);
	sigprocmask(SIG_BLOCK, &both, NULL);
	struct exchip_job job = { 1, 1000 };

	CHECK(fcntl(chip, F_SETOWN, getpid()) == 0, "F_SETOWN: %s",
	      strerror(errno));
	CHECK(fcntl(chip, F_GETOWN) == getpid(), "F_GETOWN");
	int fl = fcntl(chip, F_GETFL);
	CHECK(fl >= 0 && !(fl & O_ASYNC), "F_GETFL before: %#x", fl);
	CHECK(fcntl(chip, F_SETFL, fl | O_ASYNC) == 0, "F_SETFL: %s",
	      strerror(errno));
	CHECK(fcntl(chip, F_GETFL) == (fl | O_ASYNC), "F_GETFL after: %#x",
	      fcntl(chip, F_GETFL));
	CHECK(ioctl(chip, EXCHIP_IOC_QUEUE, &job) == 0, "queue");
	CHECK(signal_within(SIGIO, 5000), "no SIGIO for the frame");

	CHECK(fcntl(chip, F_SETSIG, SIGUSR1) == 0, "F_SETSIG");
	CHECK(ioctl(chip, EXCHIP_IOC_QUEUE, &job) == 0, "queue");
	CHECK(signal_within(SIGUSR1, 5000), "no SIGUSR1 for the frame");

	/* Cleared (keeping the other flags, as programs do): no signal. */
	CHECK(fcntl(chip, F_SETFL, fcntl(chip, F_GETFL) & ~O_ASYNC) == 0,
	      "clear");
	CHECK(ioctl(chip, EXCHIP_IOC_QUEUE, &job) == 0, "queue");
	CHECK(frames_reach(chip, 3) == 3, "the third frame did not finish");
	sigset_t waiting;
	sigpending(&waiting);
	CHECK(!sigismember(&waiting, SIGIO) && !sigismember(&waiting, SIGUSR1),
	      "a signal after O_ASYNC was cleared");

	/* FIOASYNC sets it as F_SETFL does. */
	int on = 1;
	CHECK(ioctl(chip, FIOASYNC, &on) == 0, "FIOASYNC: %s", strerror(errno));
	CHECK(fcntl(chip, F_GETFL) & O_ASYNC, "FIOASYNC did not set O_ASYNC");
	CHECK(ioctl(chip, EXCHIP_IOC_QUEUE, &job) == 0, "queue");
	CHECK(signal_within(SIGUSR1, 5000), "no signal after FIOASYNC");
	close(chip);
}

/* On the machine's virtual clock, which stands still while programs run:
 * a program waiting in poll is asleep as a program in the kernel is, so
 * the clock moves on to the frame's interrupt and the poll returns. */
static void virtual_time(void)
{
	int chip = open("/dev/example_chip", O_WRONLY);
	CHECK(chip >= 0, "open: %s", strerror(errno));
	struct exchip_job job = { 1, 1000 };
	CHECK(ioctl(chip, EXCHIP_IOC_QUEUE, &job) == 0, "queue");
	struct pollfd p = { chip, POLLIN, 0 };
	CHECK(poll(&p, 1, 10000) == 1 && p.revents == POLLIN,
	      "the frame did not wake the poll: revents %#x", p.revents);
	struct exchip_stats st = { 0 };
	CHECK(ioctl(chip, EXCHIP_IOC_STATS, &st) == 0 && st.frames == 1,
	      "frames %u", st.frames);
	close(chip);
}

/* Two programs joined to one machine, each with its own open: one waits
 * (join_wait, which says "ready" once it found nothing ready), the other
 * wakes the driver's queue (join_wake). */
static void join_wait(void)
{
	int fd = open("/dev/poll_waker", O_RDWR);
	CHECK(fd >= 0, "open: %s", strerror(errno));
	struct pollfd p = { fd, POLLIN, 0 };
	CHECK(poll(&p, 1, 0) == 0, "ready before the wake-up");
	printf("ready\n");
	fflush(stdout);
	CHECK(poll(&p, 1, 20000) == 1 && p.revents == POLLIN,
	      "not woken: revents %#x", p.revents);
}

static void join_wake(void)
{
	int fd = open("/dev/poll_waker", O_RDWR);
	CHECK(fd >= 0, "open: %s", strerror(errno));
	CHECK(ioctl(fd, WAKER_SET_AND_WAKE, POLLIN) == 0, "wake: %s",
	      strerror(errno));
}

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: poll_client CASE\n");
		return 2;
	}
	/* No case hangs. */
	alarm(60);
	if (strcmp(argv[1], "fork") == 0)
		forked_child();
	else if (strcmp(argv[1], "epoll_modes") == 0)
		epoll_modes();
	else if (strcmp(argv[1], "without_poll") == 0)
		without_poll();
	else if (strcmp(argv[1], "interrupted") == 0)
		interrupted();
	else if (strcmp(argv[1], "sigio") == 0)
		sigio();
	else if (strcmp(argv[1], "virtual") == 0)
		virtual_time();
	else if (strcmp(argv[1], "join_wait") == 0)
		join_wait();
	else if (strcmp(argv[1], "join_wake") == 0)
		join_wake();
	else
		run_steps(argv[1]);
	return failures ? 1 : 0;
}
