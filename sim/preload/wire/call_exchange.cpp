/* A call's exchange of the caller's memory with the machine. */
#include "call_exchange.h"

#include <algorithm>
#include <cstring>

#include "asm/uaccess.h"

namespace call_exchange
{

size_t fill_window(char *out, wire::call_request &rq, uint64_t addr,
		   uint32_t len, uint64_t write_addr, uint32_t write_len,
		   const memory &m)
{
	len = std::min<uint32_t>(len, wire::max_window);
	/* An address no process maps brings no window: the module's copies
	 * fail before they look. */
	if (addr < KX_FIRST_USER_ADDRESS || addr + len < addr)
		len = 0;
	rq.window_addr = addr;
	rq.window_len = len;
	size_t blocks = wire::blocks_in(addr, len);
	uint8_t *flags = (uint8_t *)out + sizeof(rq);
	char *bytes = (char *)flags + blocks;
	/* A window of several blocks is read in one copy when it can be
	 * read whole; block by block otherwise, to find each that cannot. */
	bool whole = blocks > 1 && m.copy_in(m.self, bytes, addr, len) == 0;
	for (size_t b = 0; b < blocks; b++) {
		uint64_t from = std::max<uint64_t>(
			addr, (addr / wire::block + b) * wire::block);
		uint64_t to = std::min<uint64_t>(
			addr + len, (addr / wire::block + b + 1) * wire::block);
		char *dst = bytes + (from - addr);
		uint8_t f = 0;
		if (whole || m.copy_in(m.self, dst, from,
				       (unsigned long)(to - from)) == 0)
			f = wire::BLOCK_READABLE;
		else
			memset(dst, 0, to - from);
		/* Whether the block takes a write: asked only of the
		 * record's own bytes, by writing one back as it was. */
		uint64_t wfrom = std::max<uint64_t>(from, write_addr);
		uint64_t wto = std::min<uint64_t>(to, write_addr + write_len);
		if (wfrom < wto) {
			if ((f & wire::BLOCK_READABLE) &&
			    m.copy_out(m.self, wfrom, bytes + (wfrom - addr),
				       1) == 0)
				f |= wire::BLOCK_WRITABLE;
		} else {
			f |= wire::BLOCK_WRITE_UNKNOWN;
		}
		flags[b] = f;
	}
	return sizeof(rq) + blocks + len;
}

namespace
{

/* The machine's copy from or to the caller's memory. */
bool serve_memory(int sock, const char *in, char *out, uint32_t op, size_t len,
		  const memory &m)
{
	wire::mem_request rq;
	if (len < sizeof(rq))
		return false;
	memcpy(&rq, in, sizeof(rq));
	wire::mem_reply rp = { { wire::OP_MEM_REPLY, 0 }, 0 };
	if (op == wire::OP_MEM_READ) {
		unsigned long n = (unsigned long)std::min<uint64_t>(
			rq.len, wire::max_window);
		char *bytes = out + sizeof(rp);
		rp.not_copied = m.copy_in(m.self, bytes, rq.addr, n);
		memcpy(out, &rp, sizeof(rp));
		return wire::send_packet(sock, out,
					 sizeof(rp) + n - rp.not_copied) >= 0;
	}
	if (op != wire::OP_MEM_WRITE || len != sizeof(rq) + rq.len)
		return false;
	rp.not_copied = m.copy_out(m.self, rq.addr, in + sizeof(rq),
				   (unsigned long)rq.len);
	return wire::send_packet(sock, &rp, sizeof(rp)) >= 0;
}

} /* namespace */

ssize_t await_reply(int sock, char *in, char *out, const memory &m, int *got_fd,
		    bool cloexec, const waiter *w)
{
	for (;;) {
		if (w)
			w->until_readable(w->self, sock);
		ssize_t n = wire::recv_packet(sock, in, wire::max_packet,
					      got_fd, cloexec);
		wire::header h;
		if (n < (ssize_t)sizeof(h))
			return -1;
		memcpy(&h, in, sizeof(h));
		if (h.op == wire::OP_REPLY)
			return n;
		if (!serve_memory(sock, in, out, h.op, (size_t)n, m))
			return -1;
	}
}

void apply_writes(const char *in, ssize_t n, const wire::call_reply &rp,
		  const memory &m)
{
	const char *p = in + sizeof(rp), *end = in + n;
	for (uint32_t i = 0; i < rp.writes; i++) {
		wire::write_record w;
		if (end - p < (ptrdiff_t)sizeof(w))
			break;
		memcpy(&w, p, sizeof(w));
		p += sizeof(w);
		if ((size_t)(end - p) < w.len)
			break;
		m.copy_out(m.self, w.addr, p, w.len);
		p += w.len;
	}
}

} /* namespace call_exchange */
