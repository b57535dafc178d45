/*
 * A call on one of the machine's open files, as the process that makes
 * it (or the supervisor that makes it for a process) sends it: the window
 * of the caller's memory that travels with the request, the machine's
 * questions about more of that memory while the call runs, and the
 * memory the answer says the call wrote.
 *
 * The caller's memory is reached through the two copies given, which
 * answer as the module's own copies do (the bytes they could not copy):
 * a process's copies of its own memory, or a supervisor's of another
 * process's.
 */
#ifndef SIM_PRELOAD_CALL_EXCHANGE_H
#define SIM_PRELOAD_CALL_EXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "wire.h"

namespace call_exchange
{

/* The caller's memory: each copy returns the bytes it could not copy. */
struct memory {
	unsigned long (*copy_in)(void *self, void *to, uint64_t from,
				 unsigned long n);
	unsigned long (*copy_out)(void *self, uint64_t to, const void *from,
				  unsigned long n);
	void *self;
};

/* Fills the window of rq into out, after the request's own bytes:
 * [addr, + len) read, the blocks of [write_addr, + write_len) probed
 * for writing.  Sets rq's window and returns the packet's length (the
 * request is copied to out's start by the caller, once it is complete). */
size_t fill_window(char *out, wire::call_request &rq, uint64_t addr,
		   uint32_t len, uint64_t write_addr, uint32_t write_len,
		   const memory &m);

/* What the caller does while it waits for each packet: until_readable
 * returns once sock has one (a program's thread takes its signals there,
 * and tells the machine of them). */
struct waiter {
	void (*until_readable)(void *self, int sock);
	void *self;
};

/* Receives on sock until the machine's answer (OP_REPLY) comes, serving
 * its questions about the caller's memory meanwhile: the answer's length
 * in `in`, or -1 when the connection broke.  out is scratch space of
 * wire::max_packet bytes.  A descriptor beside the answer goes to
 * *got_fd (see wire::recv_packet).  w, when given, waits before each
 * packet. */
ssize_t await_reply(int sock, char *in, char *out, const memory &m, int *got_fd,
		    bool cloexec, const waiter *w = nullptr);

/* Writes the memory the answer (of length n in `in`) says the call
 * wrote. */
void apply_writes(const char *in, ssize_t n, const wire::call_reply &rp,
		  const memory &m);

} /* namespace call_exchange */

#endif /* SIM_PRELOAD_CALL_EXCHANGE_H */
