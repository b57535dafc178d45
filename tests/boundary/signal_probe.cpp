/*
 * A program over the host kit started with SIGSEGV ignored, as a shell's
 * `trap '' SEGV` leaves it to the commands it runs.  The kit's oops
 * handler is in place before main.
 *
 *   signal_probe kill           SIGSEGV sent to itself, then "survived"
 *   signal_probe module-fault   a fault in the module's code
 *   signal_probe own-fault      a fault in the program's own code
 */
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "media_host.h"
#include "media_process.h"

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	if (strcmp(argv[1], "kill") == 0) {
		kill(getpid(), SIGSEGV);
		raise(SIGSEGV);
		fputs("survived\n", stderr);
		return 0;
	}
	if (strcmp(argv[1], "module-fault") == 0) {
		/* Before the load the counter register is not mapped. */
		host_reset();
		return (int)get_pts();
	}
	if (strcmp(argv[1], "own-fault") == 0) {
		volatile int *volatile nowhere = nullptr;
		return *nowhere;
	}
	return 2;
}
