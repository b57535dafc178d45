/* The test clients' checks: each prints what it got, and a mismatch is
 * counted and told on standard error, so that one run reports every
 * failing case. */
#ifndef CLIENT_CHECKS_H
#define CLIENT_CHECKS_H

#include <errno.h>
#include <stdio.h>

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

#endif /* CLIENT_CHECKS_H */
