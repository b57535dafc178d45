/*
 * A process that stops in the middle of a seek, as one stopped by Ctrl-Z
 * or a debugger at that moment does: it joins the machine NAME, opens
 * the status file for reading and writing, reads a little of it, asks
 * for a seek and, when the machine asks how much waits unread, answers
 * nothing.  It writes into its descriptor (which the machine hears of),
 * makes READY and waits to be killed.
 *
 *   stalled_client NAME READY
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "machine_join.h"
#include "media_process.h"
#include "wire.h"

namespace
{

int fail(const char *what)
{
	fprintf(stderr, "stalled_client: %s: %s\n", what, strerror(errno));
	return 1;
}

} /* namespace */

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: stalled_client NAME READY\n");
		return 2;
	}
	std::string error;
	int sock = machine_join::join(argv[1], error);
	if (sock < 0) {
		fprintf(stderr, "stalled_client: %s\n", error.c_str());
		return 1;
	}
	char packet[sizeof(wire::open_request) + sizeof(MEDIA_PROC_PATH)];
	wire::open_request rq = {};
	rq.h.op = wire::OP_OPEN;
	rq.flags = O_RDWR;
	memcpy(packet, &rq, sizeof(rq));
	memcpy(packet + sizeof(rq), MEDIA_PROC_PATH, sizeof(MEDIA_PROC_PATH));
	if (wire::send_packet(sock, packet, sizeof(packet)) < 0)
		return fail("open request");
	wire::open_reply rp;
	int file = -1;
	if (wire::recv_packet(sock, &rp, sizeof(rp), &file, true) !=
		    (ssize_t)sizeof(rp) ||
	    rp.result != 0 || file < 0)
		return fail("open");
	char some[16];
	struct stat st;
	if (read(file, some, sizeof(some)) != (ssize_t)sizeof(some) ||
	    fstat(file, &st) != 0)
		return fail("read");

	wire::call_request seek = {};
	seek.h.op = wire::OP_LSEEK;
	seek.dev = (uint64_t)st.st_dev;
	seek.ino = (uint64_t)st.st_ino;
	seek.whence = SEEK_SET;
	wire::call_reply ask;
	if (wire::send_packet(sock, &seek, sizeof(seek)) < 0 ||
	    wire::recv_packet(sock, &ask, sizeof(ask)) !=
		    (ssize_t)sizeof(ask) ||
	    !ask.ask_unread)
		return fail("seek");
	/* Stopped here: no answer comes, and the machine hears of the
	 * bytes written. */
	if (write(file, "x\n", 2) != 2)
		return fail("write");
	int ready = open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (ready < 0)
		return fail("ready");
	close(ready);
	for (;;)
		pause();
}
