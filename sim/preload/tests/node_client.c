/*
 * Steps on the machine's nodes, one line of output each, for the tests
 * of nodes that appear and go while a program runs:
 *
 *   node_client [ioctl PATH CMD | open PATH]...
 *
 * ioctl opens PATH, calls ioctl CMD on it and closes it: "ioctl CMD: R"
 * (R the result, or the error's text).  open opens PATH for reading and
 * closes it: "open PATH: ok" or the error's text.  Exit status 0 when
 * every step could be made, 2 for a bad command line.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int i = 1;
	while (i < argc) {
		if (strcmp(argv[i], "ioctl") == 0 && i + 2 < argc) {
			unsigned long cmd = strtoul(argv[i + 2], NULL, 0);
			int fd = open(argv[i + 1], O_RDWR);
			if (fd < 0) {
				printf("ioctl %lu: open: %s\n", cmd,
				       strerror(errno));
			} else {
				int r = ioctl(fd, cmd, 0);
				if (r < 0)
					printf("ioctl %lu: %s\n", cmd,
					       strerror(errno));
				else
					printf("ioctl %lu: %d\n", cmd, r);
				close(fd);
			}
			i += 3;
		} else if (strcmp(argv[i], "open") == 0 && i + 1 < argc) {
			int fd = open(argv[i + 1], O_RDONLY);
			if (fd < 0) {
				printf("open %s: %s\n", argv[i + 1],
				       strerror(errno));
			} else {
				printf("open %s: ok\n", argv[i + 1]);
				close(fd);
			}
			i += 2;
		} else {
			fprintf(stderr, "usage: node_client [ioctl PATH CMD | "
					"open PATH]...\n");
			return 2;
		}
	}
	return 0;
}
