/* The shared pages drivers map into programs: one memory file, its pages
 * given out first fit in whole pages. */
#include "platform/kernel/arena.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "asm/page.h"
#include "platform/thread_safety.h"

namespace kx
{

namespace
{

/* Reserved, not taken: a page costs memory only once it is written. */
const size_t arena_bytes =
	sizeof(void *) == 8 ? (size_t)256 << 20 : (size_t)64 << 20;
// On a 64-bit host with pages of 4096 bytes this is 256 MiB / 4096 = 65536 pages.
const size_t arena_page_count = arena_bytes / PAGE_SIZE;

// Once set up, each page is in exactly one of free_ranges and blocks, both keyed by first page
// number. Two free ranges do not touch, because arena_free joins neighbours; the first-fit search
// relies on that to see the whole of a gap.
struct arena_state {
	host_mutex lock;
	// Set before the first attempt, so a failed set-up is not tried again and later calls fail at
	// once.
	bool tried GUARDED_BY(lock) = false;
	int fd = -1, ro_fd = -1;
	/* Set once, after the descriptors: read without the lock. */
	std::atomic<char *> base{ nullptr };
	/* First page and count of each free range, and of each block. */
	std::map<size_t, size_t> free_ranges GUARDED_BY(lock);
	std::map<size_t, size_t> blocks GUARDED_BY(lock);
	// The sum of the page counts in blocks.
	size_t used GUARDED_BY(lock) = 0;
};

arena_state &arena()
{
	static arena_state *a = new arena_state(); /* outlives every user */
	return *a;
}

/* A forked child's pages are its own from the fork on. */
void arena_after_fork()
{
	arena_state &a = arena();
	// MAP_FIXED puts the private mapping over the shared one at the same address, so pointers into
	// the arena stay valid in the child.
	if (char *base = a.base.load())
		mmap(base, arena_bytes, PROT_READ | PROT_WRITE,
		     MAP_PRIVATE | MAP_FIXED, a.fd, 0);
}

bool ready_locked(arena_state &a) REQUIRES(a.lock)
{
	if (a.tried)
		return a.base.load() != nullptr;
	a.tried = true;
	int fd = memfd_create("media_process memory", MFD_CLOEXEC);
	if (fd < 0)
		return false;
	// Starts as a failure, so that a failed ftruncate and a failed mmap share the clean-up below.
	void *at = MAP_FAILED;
	if (ftruncate(fd, (off_t)arena_bytes) == 0)
		at = mmap(nullptr, arena_bytes, PROT_READ | PROT_WRITE,
			  MAP_SHARED | MAP_NORESERVE, fd, 0);
	if (at == MAP_FAILED) {
		close(fd);
		return false;
	}
	// Opening the file again through /proc gives a descriptor with an access mode of its own; a
	// dup would stay writable. If it fails, ro_fd is -1 and only arena_fd(false) is affected.
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	a.ro_fd = open(path, O_RDONLY | O_CLOEXEC);
	a.fd = fd;
	// Stored after the descriptors, since a reader that sees a base without the lock may go on to
	// use them.
	a.base.store(static_cast<char *>(at));
	a.free_ranges[0] = arena_page_count;
	pthread_atfork(nullptr, nullptr, arena_after_fork);
	return true;
}

} /* namespace */

size_t arena_size()
{
	return arena_bytes;
}

void *arena_alloc(size_t bytes)
{
	arena_state &a = arena();
	host_lock hold(a.lock);
	// The size is checked before it is rounded up, so the addition below cannot overflow.
	if (bytes == 0 || bytes > arena_bytes || !ready_locked(a))
		return nullptr;
	size_t pages = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
	// The map is in page order, so the lowest range that is large enough wins.
	for (auto it = a.free_ranges.begin(); it != a.free_ranges.end(); ++it) {
		if (it->second < pages)
			continue;
		// Copied out first, since erase ends the iterator. Taking 3 pages from the free range {0,
		// 10} leaves the block {0, 3} and the free range {3, 7}.
		size_t first = it->first, left = it->second - pages;
		a.free_ranges.erase(it);
		if (left)
			a.free_ranges[first + pages] = left;
		a.blocks[first] = pages;
		a.used += pages;
		return a.base.load() + first * PAGE_SIZE;
	}
	return nullptr;
}

bool arena_holds(const void *p)
{
	arena_state &a = arena();
	const char *c = static_cast<const char *>(p);
	const char *base = a.base.load();
	return base && c >= base && c < base + arena_bytes;
}

// Only the exact start of a block is accepted: an address inside one, or a block freed before, is
// not a key of blocks.
bool arena_free(const void *p)
{
	if (!arena_holds(p))
		return false;
	arena_state &a = arena();
	size_t off = (size_t)(static_cast<const char *>(p) - a.base.load());
	if (off % PAGE_SIZE != 0)
		return false;
	host_lock hold(a.lock);
	auto it = a.blocks.find(off / PAGE_SIZE);
	if (it == a.blocks.end())
		return false;
	size_t first = it->first, pages = it->second;
	a.blocks.erase(it);
	a.used -= pages;
	/* The memory goes back to the system; a page read later is zero. */
	fallocate(a.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
		  (off_t)(first * PAGE_SIZE), (off_t)(pages * PAGE_SIZE));
	// Joins the range with its free neighbours. Freeing pages 2 to 4 between the free ranges {0,
	// 2} and {5, 3} first takes in the one after, for 6 pages from 2, then grows the one before to
	// {0, 8}.
	auto next = a.free_ranges.lower_bound(first);
	if (next != a.free_ranges.end() && next->first == first + pages) {
		pages += next->second;
		next = a.free_ranges.erase(next);
	}
	if (next != a.free_ranges.begin()) {
		auto prev = std::prev(next);
		if (prev->first + prev->second == first) {
			prev->second += pages;
			return true;
		}
	}
	a.free_ranges[first] = pages;
	return true;
}

uint32_t arena_phys_of(const void *p)
{
	if (!arena_holds(p))
		return 0;
	return arena_phys +
	       (uint32_t)(static_cast<const char *>(p) - arena().base.load());
}

void *arena_at(uint64_t phys)
{
	char *base = arena().base.load();
	if (!base || phys < arena_phys || phys - arena_phys >= arena_bytes)
		return nullptr;
	return base + (phys - arena_phys);
}

long long arena_offset(uint64_t phys, uint64_t len)
{
	// Compares len with the room left instead of adding it to phys, so a huge len cannot wrap
	// around and pass.
	if (phys < arena_phys || len == 0 || phys - arena_phys > arena_bytes ||
	    len > arena_bytes - (phys - arena_phys))
		return -1;
	arena_state &a = arena();
	host_lock hold(a.lock);
	uint64_t off = phys - arena_phys, end = off + len;
	size_t page = (size_t)(off / PAGE_SIZE);
	size_t last = (size_t)((end - 1) / PAGE_SIZE);
	while (page <= last) {
		// Finds the last block that starts at or before page, then jumps past its end. A range may
		// thus span several blocks, provided they leave no gap.
		auto it = a.blocks.upper_bound(page);
		if (it == a.blocks.begin())
			return -1;
		--it;
		if (page >= it->first + it->second)
			return -1;
		page = it->first + it->second;
	}
	return (long long)off;
}

int arena_fd(bool writable)
{
	arena_state &a = arena();
	host_lock hold(a.lock);
	if (!ready_locked(a))
		return -1;
	return writable ? a.fd : a.ro_fd;
}

size_t arena_pages_used()
{
	arena_state &a = arena();
	host_lock hold(a.lock);
	return a.used;
}

} /* namespace kx */
