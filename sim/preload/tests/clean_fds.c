/*
 * clean_fds PROGRAM [ARGS...]: runs PROGRAM with descriptors 3 and above
 * closed, as a program started from a terminal has them (ctest, for
 * one, leaves its log open at 3).
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: clean_fds PROGRAM [ARGS...]\n");
		return 2;
	}
	if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
		for (int fd = 3; fd < 65536; fd++)
			close(fd);
	execvp(argv[1], argv + 1);
	perror(argv[1]);
	return 127;
}
