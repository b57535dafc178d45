/*
 * A program's wake-up from poll(2): by a driver waking the queue its poll
 * named (another process's ioctl on the test device poll_waker, whose
 * driver sets its mask and wakes the queue), against a bare pipe write
 * waking a poll between two processes.  Run under media_process_run with
 * poll_waker.ko loaded (bench/poll_report.sh does).
 *
 * Each wake-up is timed from the driver's wake-up (the time of day it
 * took just before, to the microsecond) or from just before the pipe's
 * write, to the poll's return in the other process, on the time of day;
 * the waker starts only once the poller is asleep.  Rounds alternate the
 * two; the report gives each one's median, the median of the per-round
 * ratios with their least and greatest, and exits 1 when the median ratio
 * is over the bound.
 *
 *   poll_wakeup [--rounds=N] [--wakes=N] [--bound=R] [--spread]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define WAKER_SET_AND_WAKE 0x5701
#define WAKER_SET_QUIETLY 0x5702
#define WAKER_WOKE_AT 0x5703

/* The time of day: the clock the driver's wake-up is timed on. */
static int64_t now_ns(void)
{
	struct timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int cmp(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return x < y ? -1 : x > y;
}

/* --spread: each round's least, median and 90th percentile. */
static int spread;

static double median(double *v, int n)
{
	qsort(v, (size_t)n, sizeof(*v), cmp);
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* The times of one round's wake-ups: the poller is a child that says
 * when it is about to wait (ready), and leaves the time it woke at in
 * shared memory (woke). */
static double round_median(int by_node, int wakes)
{
	int ready[2], back[2], wake[2];
	if (pipe(ready) || pipe(back) || pipe(wake)) {
		perror("pipe");
		exit(2);
	}
	int node = open("/dev/poll_waker", O_RDWR);
	if (by_node && node < 0) {
		perror("/dev/poll_waker");
		exit(2);
	}
	volatile int64_t *woke =
		mmap(NULL, sizeof(int64_t), PROT_READ | PROT_WRITE,
		     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	pid_t pid = fork();
	if (pid == 0) {
		struct pollfd p = { by_node ? node : wake[0], POLLIN, 0 };
		for (int i = 0; i < wakes; i++) {
			char b = 'r';
			if (write(ready[1], &b, 1) != 1)
				_exit(3);
			if (poll(&p, 1, 5000) != 1)
				_exit(4);
			*woke = now_ns();
			if (by_node)
				ioctl(node, WAKER_SET_QUIETLY, 0);
			else if (read(wake[0], &b, 1) != 1)
				_exit(5);
			if (write(back[1], &b, 1) != 1)
				_exit(6);
		}
		_exit(0);
	}
	double *took = calloc((size_t)wakes, sizeof(double));
	for (int i = 0; i < wakes; i++) {
		char b;
		if (read(ready[0], &b, 1) != 1)
			break;
		/* Long enough for the poller to be asleep in its poll. */
		struct timespec nap = { 0, 300000 };
		nanosleep(&nap, NULL);
		int64_t start = now_ns();
		if (by_node)
			ioctl(node, WAKER_SET_AND_WAKE, POLLIN);
		else if (write(wake[1], "x", 1) != 1)
			break;
		if (read(back[0], &b, 1) != 1)
			break;
		struct timeval at;
		if (by_node && ioctl(node, WAKER_WOKE_AT, &at) == 0)
			start = (int64_t)at.tv_sec * 1000000000 +
				(int64_t)at.tv_usec * 1000;
		took[i] = (double)(*woke - start);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "poll_wakeup: the poller failed (%#x)\n",
			status);
		exit(2);
	}
	double m = median(took, wakes);
	if (spread)
		fprintf(stderr, "%s: least %.1f us, median %.1f, 90%% %.1f\n",
			by_node ? "node" : "pipe", took[0] / 1000, m / 1000,
			took[wakes * 9 / 10] / 1000);
	free(took);
	munmap((void *)woke, sizeof(int64_t));
	close(node);
	close(ready[0]);
	close(ready[1]);
	close(back[0]);
	close(back[1]);
	close(wake[0]);
	close(wake[1]);
	return m;
}

int main(int argc, char **argv)
{
	int rounds = 9, wakes = 1000;
	double bound = 2.0;
	for (int i = 1; i < argc; i++) {
		if (strncmp(argv[i], "--rounds=", 9) == 0)
			rounds = atoi(argv[i] + 9);
		else if (strncmp(argv[i], "--wakes=", 8) == 0)
			wakes = atoi(argv[i] + 8);
		else if (strncmp(argv[i], "--bound=", 8) == 0)
			bound = atof(argv[i] + 8);
		else if (strcmp(argv[i], "--spread") == 0)
			spread = 1;
		else {
			fprintf(stderr, "usage: poll_wakeup [--rounds=N] "
					"[--wakes=N] [--bound=R] [--spread]\n");
			return 2;
		}
	}
	if (rounds < 1 || wakes < 1) {
		fprintf(stderr,
			"poll_wakeup: rounds and wakes are at least 1\n");
		return 2;
	}
	double *node = calloc((size_t)rounds, sizeof(double));
	double *pipe_t = calloc((size_t)rounds, sizeof(double));
	double *ratio = calloc((size_t)rounds, sizeof(double));
	for (int r = 0; r < rounds; r++) {
		/* The order turns from round to round. */
		if (r % 2) {
			node[r] = round_median(1, wakes);
			pipe_t[r] = round_median(0, wakes);
		} else {
			pipe_t[r] = round_median(0, wakes);
			node[r] = round_median(1, wakes);
		}
		ratio[r] = node[r] / pipe_t[r];
	}
	double mr = median(ratio, rounds);
	double least = ratio[0], most = ratio[rounds - 1];
	printf("%-58s %-40s %9s %9s %6s %6s %6s %6s %5s\n", "operation",
	       "floor", "op (us)", "floor", "rounds", "ratio", "least", "most",
	       "bound");
	printf("%-58s %-40s %9.1f %9.1f %6d %6.2f %6.2f %6.2f %5.1f%s\n",
	       "poll(2) on a node woken by its driver's wake-up",
	       "poll(2) woken by another's pipe write",
	       median(node, rounds) / 1000, median(pipe_t, rounds) / 1000,
	       rounds, mr, least, most, bound, mr > bound ? "  OVER" : "");
	free(node);
	free(pipe_t);
	free(ratio);
	return mr > bound ? 1 : 0;
}
