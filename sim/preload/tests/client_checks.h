/* The test clients' checks and calls: each check prints what it got, and
 * a mismatch is counted and told on standard error, so that one run
 * reports every failing case. */
#ifndef CLIENT_CHECKS_H
#define CLIENT_CHECKS_H

#include <errno.h>
#include <stdio.h>
#include <sys/ioctl.h>

#include <media_process.h>

static int failures;

static void check(const char *what, long got, long want)
{
	printf("%-56s %ld\n", what, got);
	if (got != want) {
		fprintf(stderr, "FAIL %s: got %ld, want %ld\n", what, got,
			want);
		failures++;
	}
	fflush(stdout);
}

/* -errno for a failed call, the result otherwise. */
static long result(long ret)
{
	return ret < 0 ? -errno : ret;
}

/* A command on a record of two channels: its result, or -errno. */
static inline long do_ioctl(int fd, unsigned long cmd, unsigned src,
			    unsigned dst)
{
	media_bind_param p = { src, dst };
	return result(ioctl(fd, cmd, &p));
}

/* getbind from the source end: the destination, or -errno. */
static inline long peer_of(int fd, unsigned src)
{
	media_bind_param p = { src, 0 };
	long r = result(ioctl(fd, MEDIA_IOC_GETBIND, &p));
	return r < 0 ? r : (long)p.dst;
}

#endif /* CLIENT_CHECKS_H */
