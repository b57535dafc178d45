/* The caller's memory for the machine's calls. */
#include "user_window.h"

#include <algorithm>
#include <cstring>

#include "call_signals.h"
#include "wire.h"

user_window::user_window(int sock, uint64_t addr, uint32_t len,
			 const uint8_t *flags, const uint8_t *bytes)
    : sock_(sock), addr_(addr), len_(len),
      flags_(flags, flags + wire::blocks_in(addr, len)),
      bytes_(bytes, bytes + len), dirty_(len, 0)
{
	owner_.copy_in = [](void *self, void *to, uintptr_t from,
			    unsigned long n) {
		return static_cast<user_window *>(self)->copy_in(to, from, n);
	};
	owner_.copy_out = [](void *self, uintptr_t to, const void *from,
			     unsigned long n) {
		return static_cast<user_window *>(self)->copy_out(to, from, n);
	};
	owner_.self = this;
}

void user_window::install()
{
	previous_ = kx::user_memory_set_owner(&owner_);
	installed_ = true;
}

user_window::~user_window()
{
	if (installed_)
		kx::user_memory_set_owner(previous_);
}

bool user_window::inside(uintptr_t at, unsigned long n) const
{
	return at >= addr_ && n <= len_ && at - addr_ <= len_ - n;
}

uint8_t user_window::flags_at(uintptr_t at) const
{
	return flags_[(at / wire::block) - (addr_ / wire::block)];
}

unsigned long user_window::copy_in(void *to, uintptr_t from, unsigned long n)
{
	if (!inside(from, n))
		return ask_read(to, from, n);
	unsigned long done = 0;
	while (done < n) {
		uintptr_t at = from + done;
		if (!(flags_at(at) & wire::BLOCK_READABLE))
			break;
		unsigned long step = std::min<unsigned long>(
			n - done, wire::block - at % wire::block);
		memcpy((char *)to + done, &bytes_[at - addr_], step);
		done += step;
	}
	return n - done;
}

unsigned long user_window::copy_out(uintptr_t to, const void *from,
				    unsigned long n)
{
	if (!inside(to, n))
		return ask_write(to, from, n);
	/* Written whole or not at all, as the process's own copy does. */
	bool unknown = false;
	for (uintptr_t at = to; at < to + n;
	     at = (at / wire::block + 1) * wire::block) {
		uint8_t f = flags_at(at);
		if (f & wire::BLOCK_WRITE_UNKNOWN)
			unknown = true;
		else if (!(f & wire::BLOCK_WRITABLE))
			return n;
	}
	if (unknown) {
		unsigned long left = ask_write(to, from, n);
		if (left == 0)
			memcpy(&bytes_[to - addr_], from, n);
		return left;
	}
	memcpy(&bytes_[to - addr_], from, n);
	memset(&dirty_[to - addr_], 1, n);
	return 0;
}

/* The process copies from its memory: what it could copy comes back. */
unsigned long user_window::ask_read(void *to, uintptr_t from, unsigned long n)
{
	unsigned long done = 0;
	std::vector<char> buf(wire::max_packet);
	call_signals::exchange turn;
	while (done < n && !broken_) {
		unsigned long step =
			std::min<unsigned long>(n - done, wire::max_window);
		wire::mem_request rq = { { wire::OP_MEM_READ, 0 },
					 from + done,
					 step };
		if (wire::send_packet(sock_, &rq, sizeof(rq)) < 0) {
			broken_ = true;
			break;
		}
		ssize_t got = call_signals::recv_in_call(sock_, buf.data(),
							 buf.size());
		wire::mem_reply rp;
		if (got < (ssize_t)sizeof(rp)) {
			broken_ = true;
			break;
		}
		memcpy(&rp, buf.data(), sizeof(rp));
		unsigned long copied =
			step - std::min<uint64_t>(rp.not_copied, step);
		if (rp.h.op != wire::OP_MEM_REPLY ||
		    (size_t)got != sizeof(rp) + copied) {
			broken_ = true;
			break;
		}
		memcpy((char *)to + done, buf.data() + sizeof(rp), copied);
		done += copied;
		if (copied < step)
			break;
	}
	return n - done;
}

unsigned long user_window::ask_write(uintptr_t to, const void *from,
				     unsigned long n)
{
	unsigned long done = 0;
	call_signals::exchange turn;
	while (done < n && !broken_) {
		unsigned long step =
			std::min<unsigned long>(n - done, wire::max_window);
		wire::mem_request rq = { { wire::OP_MEM_WRITE, 0 },
					 to + done,
					 step };
		wire::mem_reply rp;
		if (wire::send_packet2(sock_, &rq, sizeof(rq),
				       (const char *)from + done, step) < 0 ||
		    call_signals::recv_in_call(sock_, &rp, sizeof(rp)) !=
			    (ssize_t)sizeof(rp) ||
		    rp.h.op != wire::OP_MEM_REPLY) {
			broken_ = true;
			break;
		}
		if (rp.not_copied)
			break; /* nothing of this piece was written */
		done += step;
	}
	return n - done;
}

uint32_t user_window::writes(std::string &out) const
{
	uint32_t count = 0;
	for (uint32_t at = 0; at < len_;) {
		if (!dirty_[at]) {
			at++;
			continue;
		}
		uint32_t end = at;
		while (end < len_ && dirty_[end])
			end++;
		wire::write_record r = { addr_ + at, end - at, 0 };
		out.append((const char *)&r, sizeof(r));
		out.append((const char *)&bytes_[at], end - at);
		count++;
		at = end;
	}
	return count;
}
