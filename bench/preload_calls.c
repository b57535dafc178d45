/*
 * What a program pays under media_process_run for calls on its own
 * descriptors: a read(2) of 64 bytes from /dev/zero, and an open and close
 * of /dev/null, each through the preload library's wrappers (the calls the
 * program makes) beside the C library's own functions (what the same work
 * costs without the preload), in batches that take turns in one process.
 * Prints both medians and the median of the per-round ratios; exits 1
 * when a ratio is over its bound.
 *
 *   preload_calls [--rounds=N] [--calls=N] [--bound=X]
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void *, size_t);
typedef int (*open_fn)(const char *, int, ...);
typedef int (*close_fn)(int);

static read_fn libc_read;
static open_fn libc_open;
static close_fn libc_close;
static int zero_fd;
static char buf[64];

static double now_ns(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e9 + t.tv_nsec;
}

/* One batch of calls; its time per call in nanoseconds. */
static double batch(int op, int wrapped, long calls)
{
	double start = now_ns();
	for (long i = 0; i < calls; i++) {
		if (op == 0) {
			if ((wrapped ? read(zero_fd, buf, sizeof(buf))
				     : libc_read(zero_fd, buf, sizeof(buf))) !=
			    sizeof(buf))
				exit(3);
		} else {
			int fd = wrapped ? open("/dev/null", O_RDONLY)
					 : libc_open("/dev/null", O_RDONLY);
			if (fd < 0 || (wrapped ? close(fd) : libc_close(fd)))
				exit(3);
		}
	}
	return (now_ns() - start) / (double)calls;
}

static int by_value(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return (x > y) - (x < y);
}

static double median(double *v, int n)
{
	qsort(v, (size_t)n, sizeof(*v), by_value);
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv)
{
	int rounds = 15;
	long calls = 20000;
	double bound = 1.1;
	for (int i = 1; i < argc; i++) {
		if (strncmp(argv[i], "--rounds=", 9) == 0)
			rounds = atoi(argv[i] + 9);
		else if (strncmp(argv[i], "--calls=", 8) == 0)
			calls = atol(argv[i] + 8);
		else if (strncmp(argv[i], "--bound=", 8) == 0)
			bound = atof(argv[i] + 8);
		else {
			fprintf(stderr, "usage: preload_calls [--rounds=N] "
					"[--calls=N] [--bound=X]\n");
			return 2;
		}
	}
	if (rounds < 1 || rounds > 1000 || calls < 1) {
		fprintf(stderr,
			"preload_calls: rounds 1..1000, calls 1 or more\n");
		return 2;
	}
	void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
	libc_read = libc ? (read_fn)dlsym(libc, "read") : NULL;
	libc_open = libc ? (open_fn)dlsym(libc, "open") : NULL;
	libc_close = libc ? (close_fn)dlsym(libc, "close") : NULL;
	if (!libc_read || !libc_open || !libc_close) {
		fprintf(stderr, "preload_calls: the C library's functions are "
				"not there\n");
		return 2;
	}
	if ((void *)dlsym(RTLD_DEFAULT, "read") == (void *)libc_read) {
		fprintf(stderr, "preload_calls: not under the preload; run it "
				"through media_process_run\n");
		return 2;
	}
	zero_fd = open("/dev/zero", O_RDONLY);
	if (zero_fd < 0)
		return 3;

	static const char *const names[] = {
		"read(2) of 64 bytes from /dev/zero",
		"open+close of /dev/null",
	};
	int over = 0;
	printf("%-36s %12s %12s %7s %6s\n", "operation", "preload ns",
	       "libc ns", "ratio", "bound");
	for (int op = 0; op < 2; op++) {
		double wrapped[1000], plain[1000], ratio[1000];
		batch(op, 1, calls / 10 + 1); /* warm */
		batch(op, 0, calls / 10 + 1);
		for (int r = 0; r < rounds; r++) {
			/* Turns taken: neither side always runs first. */
			if (r % 2) {
				plain[r] = batch(op, 0, calls);
				wrapped[r] = batch(op, 1, calls);
			} else {
				wrapped[r] = batch(op, 1, calls);
				plain[r] = batch(op, 0, calls);
			}
			ratio[r] = wrapped[r] / plain[r];
		}
		double m = median(ratio, rounds);
		printf("%-36s %12.1f %12.1f %7.3f %6.2f%s\n", names[op],
		       median(wrapped, rounds), median(plain, rounds), m, bound,
		       m > bound ? "  OVER" : "");
		over |= m > bound;
	}
	return over;
}
