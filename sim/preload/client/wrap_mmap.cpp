/*
 * mmap of the machine's files: the driver's mmap runs in the machine on
 * an area at the address the process set aside, and the process maps
 * the pages the driver mapped from the machine's memory file, which the
 * machine hands over with its answer (and which is closed again once
 * mapped: the mapping keeps the memory).  Shared, the process and the
 * machine's driver and devices see the same bytes; private, the pages
 * are copied on the process's first write, as the kernel copies them.
 * The machine's descriptor for a file open only for reading takes no
 * write, so mprotect refuses PROT_WRITE on a shared mapping of it as
 * the kernel does.
 *
 * munmap tells the machine of the areas it unmapped (the driver's vm
 * close runs), and a forked child asks for copies of its parent's (vm
 * open); the machine closes what is left when the process ends.  The
 * areas are remembered here in a fixed table, so that munmap of other
 * memory costs one load.
 */
#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "client.h"
#include "fd_marks.h"
#include "real_libc.h"

using namespace preload;

namespace
{

const uintptr_t page = 4096;

/* The areas of the machine's files mapped now, [start, end), a slot
 * free while its start is 0.  Past the table's room, every munmap asks
 * the machine. */
constexpr unsigned most_areas = 256;
struct area {
	std::atomic<uintptr_t> start{ 0 }, end{ 0 };
};
area areas[most_areas];
std::atomic<unsigned> mapped{ 0 };
std::atomic<bool> overflowed{ false };

void remember(uintptr_t start, uintptr_t end)
{
	for (area &a : areas) {
		uintptr_t free_slot = 0;
		if (a.start.compare_exchange_strong(free_slot, start)) {
			a.end.store(end);
			mapped++;
			return;
		}
	}
	overflowed.store(true);
}

/* [start, end) is unmapped: whether it touched an area. */
bool forget(uintptr_t start, uintptr_t end)
{
	bool touched = overflowed.load();
	for (area &a : areas) {
		uintptr_t s = a.start.load(), e = a.end.load();
		if (!s || e <= start || s >= end)
			continue;
		touched = true;
		if (start <= s && end >= e) {
			if (a.start.compare_exchange_strong(s, 0))
				mapped--;
			continue;
		}
		if (s < start && end < e) {
			a.end.store(start);
			remember(end, e);
		} else if (s < start) {
			a.end.store(start);
		} else {
			a.start.store(end);
		}
	}
	return touched;
}

bool may_touch(uintptr_t start, uintptr_t end)
{
	if (overflowed.load())
		return true;
	if (mapped.load(std::memory_order_relaxed) == 0)
		return false;
	for (area &a : areas) {
		uintptr_t s = a.start.load(), e = a.end.load();
		if (s && e > start && s < end)
			return true;
	}
	return false;
}

void tell_unmapped(uintptr_t start, uintptr_t end)
{
	wire::munmap_request rq = { { wire::OP_MUNMAP, 0 },
				    start,
				    end - start };
	wire::call_reply rp = {};
	int fd;
	ssize_t n = client::exchange(&rq, sizeof(rq), &rp, sizeof(rp), &fd);
	if (fd >= 0)
		REAL(close)(fd);
	if (n >= (ssize_t)sizeof(rp) && rp.oopsed)
		client::oopsed();
}

/* The system's munmap, the machine told of the areas it took. */
int unmap(void *addr, size_t len)
{
	int r = REAL(munmap)(addr, len);
	uintptr_t start = (uintptr_t)addr;
	if (r != 0 || len == 0)
		return r;
	uintptr_t end = start + ((len + page - 1) & ~(page - 1));
	if (may_touch(start, end) && forget(start, end)) {
		int saved = errno;
		tell_unmapped(start, end);
		errno = saved;
	}
	return r;
}

void *fail(int error)
{
	errno = error;
	return MAP_FAILED;
}

/* The node's mmap: the area set aside, the driver's mmap run on it, its
 * pages mapped over it. */
void *map_node(void *addr, size_t len, int prot, int flags,
	       const struct stat &st, long long offset)
{
	int type = flags & MAP_TYPE;
	if (len == 0 || offset < 0 || (uint64_t)offset % page != 0 ||
	    (type != MAP_SHARED && type != MAP_PRIVATE
#ifdef MAP_SHARED_VALIDATE
	     && type != MAP_SHARED_VALIDATE
#endif
	     ))
		return fail(EINVAL);
	size_t length = (len + page - 1) & ~(page - 1);
	if (length < len)
		return fail(ENOMEM);
	int placing = flags & MAP_FIXED;
#ifdef MAP_FIXED_NOREPLACE
	placing |= flags & MAP_FIXED_NOREPLACE;
#endif
	/* What a MAP_FIXED replaces is unmapped first, as the kernel's
	 * mmap unmaps it. */
	if ((flags & MAP_FIXED) &&
	    may_touch((uintptr_t)addr, (uintptr_t)addr + length) &&
	    forget((uintptr_t)addr, (uintptr_t)addr + length))
		tell_unmapped((uintptr_t)addr, (uintptr_t)addr + length);
	void *at = REAL(mmap)(
		addr, length, PROT_NONE,
		MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | placing, -1, 0);
	if (at == MAP_FAILED)
		return at;
	wire::mmap_request rq = {};
	rq.h.op = wire::OP_MMAP;
	rq.dev = (uint64_t)st.st_dev;
	rq.ino = (uint64_t)st.st_ino;
	rq.addr = (uintptr_t)at;
	rq.length = length;
	rq.pgoff = (uint64_t)offset / page;
	rq.prot = prot;
	rq.flags = type;
	/* An area of more pieces than this takes is refused. */
	struct answer {
		wire::mmap_reply rp;
		wire::mmap_piece pieces[64];
	};
	answer a;
	int memory = -1;
	ssize_t n = client::exchange(&rq, sizeof(rq), &a, sizeof(a), &memory);
	int error = 0;
	if (n < (ssize_t)sizeof(a.rp)) {
		error = EIO;
	} else if (a.rp.oopsed) {
		if (memory >= 0)
			REAL(close)(memory);
		REAL(munmap)(at, length);
		client::oopsed();
	} else if (a.rp.result < 0) {
		error = (int)-a.rp.result;
	} else if (memory < 0 || a.rp.pieces > 64 ||
		   (size_t)n !=
			   sizeof(a.rp) +
				   a.rp.pieces * sizeof(wire::mmap_piece)) {
		error = memory < 0 ? EIO : ENOMEM;
		tell_unmapped((uintptr_t)at, (uintptr_t)at + length);
	}
	for (uint32_t i = 0; !error && i < a.rp.pieces; i++) {
		const wire::mmap_piece &p = a.pieces[i];
		if (p.addr < (uintptr_t)at || p.len > length ||
		    p.addr - (uintptr_t)at > length - p.len ||
		    REAL(mmap)(
			    (void *)(uintptr_t)p.addr, (size_t)p.len, prot,
			    (type == MAP_PRIVATE ? MAP_PRIVATE : MAP_SHARED) |
				    MAP_FIXED,
			    memory, (off_t)p.offset) == MAP_FAILED) {
			error = errno == EACCES ? EACCES : ENOMEM;
			tell_unmapped((uintptr_t)at, (uintptr_t)at + length);
		}
	}
	if (memory >= 0)
		REAL(close)(memory);
	if (error) {
		REAL(munmap)(at, length);
		return fail(error);
	}
	remember((uintptr_t)at, (uintptr_t)at + length);
	return at;
}

/* Whether fd is one of the machine's files: its identity in *st. */
bool node_fd(int fd, int flags, struct stat *st)
{
	if (fd < 0 || (flags & MAP_ANONYMOUS) || !client::marked(fd))
		return false;
	node_table::file_info f;
	node_table::node_info node;
	return client::module_fd(fd, st, &f, &node);
}

} /* namespace */

namespace client
{

void maps_after_fork(pid_t parent)
{
	if (mapped.load() == 0 && !overflowed.load())
		return;
	wire::maps_forked rq = { { wire::OP_MAPS_FORKED, 0 },
				 (uint32_t)parent,
				 0 };
	wire::call_reply rp = {};
	int fd;
	int saved = errno;
	exchange(&rq, sizeof(rq), &rp, sizeof(rp), &fd);
	if (fd >= 0)
		REAL(close)(fd);
	errno = saved;
}

} /* namespace client */

extern "C" {

PUBLIC void *mmap(void *addr, size_t len, int prot, int flags, int fd,
		  off_t offset) noexcept
{
	struct stat st;
	if (__builtin_expect(!node_fd(fd, flags, &st), 1))
		return REAL(mmap)(addr, len, prot, flags, fd, offset);
	return map_node(addr, len, prot, flags, st, offset);
}

PUBLIC void *mmap64(void *addr, size_t len, int prot, int flags, int fd,
		    off64_t offset) noexcept
{
	struct stat st;
	if (__builtin_expect(!node_fd(fd, flags, &st), 1))
		return REAL(mmap64)(addr, len, prot, flags, fd, offset);
	return map_node(addr, len, prot, flags, st, offset);
}

PUBLIC int munmap(void *addr, size_t len) noexcept
{
	return unmap(addr, len);
}

} /* extern "C" */
