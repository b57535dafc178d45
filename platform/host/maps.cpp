/* The host kit's memory maps: a file's mmap run on an area of the
 * calling process, as a record or as a view of the driver's pages. */
#include <sys/mman.h>

#include <vector>

#include "linux/errno.h"
#include "linux/mm.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/arena.h"
#include "platform/kernel/files.h"
#include "platform/kernel/memory_maps.h"
#include "platform/kernel/trace.h"

namespace
{

/* The kit's areas are its own process's. */
const long kit_owner = 0;

/* Room for an area in the calling process: untouchable until the pages
 * are mapped over it, 0 when there is none to be had (the length is then
 * refused before anything is mapped). */
unsigned long reserve(unsigned long length)
{
	if (length == 0 || length % PAGE_SIZE != 0)
		return 0;
	void *at = mmap(nullptr, length, PROT_NONE,
			MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return at == MAP_FAILED ? 0 : (unsigned long)at;
}

/* The driver's mmap on a new area: its result, the area left mapped. */
int map(int fd, unsigned long length, unsigned long pgoff, bool writable,
	std::vector<kx::area_piece> *pieces, unsigned long *start,
	unsigned long *pfn)
{
	*start = reserve(length);
	if (!*start && length != 0 && length % PAGE_SIZE == 0)
		return -ENOMEM;
	kx::map_request r = { *start, length, pgoff, writable,
			      false,  true,   false, kit_owner };
	int ret = kx::sys_mmap(fd, r, pieces, pfn);
	/* A failed mmap leaves no area: the room is the kit's to free. */
	if (ret != 0 && *start)
		munmap((void *)*start, length);
	return ret;
}

} /* namespace */

extern "C" int host_mmap(int fd, unsigned long length, unsigned long pgoff,
			 int writable, unsigned long *pfn)
{
	kx::errno_kept kept;
	unsigned long first = ~0ul;
	int ret = kx::trace_call(
		"kit", "host_mmap", "fd", fd, "length", (long long)length, [&] {
			unsigned long start;
			int r = map(fd, length, pgoff, writable != 0, nullptr,
				    &start, &first);
			/* A record only: the area goes again at once. */
			if (r == 0)
				kx::unmap_areas(kit_owner, start, length);
			return r;
		});
	if (pfn)
		*pfn = first;
	return ret;
}

extern "C" int host_mmap_view(int fd, unsigned long length, unsigned long pgoff,
			      int writable, void **addr)
{
	kx::errno_kept kept;
	unsigned long start = 0;
	int ret = kx::trace_call(
		"kit", "host_mmap_view", "fd", fd, "length", (long long)length,
		[&] {
			std::vector<kx::area_piece> pieces;
			unsigned long pfn;
			int r = map(fd, length, pgoff, writable != 0, &pieces,
				    &start, &pfn);
			if (r != 0)
				return r;
			int arena = kx::arena_fd(writable != 0);
			int prot = PROT_READ | (writable ? PROT_WRITE : 0);
			for (const kx::area_piece &p : pieces) {
				if (p.offset < 0)
					r = -ENXIO;
				else if (mmap((void *)p.addr, p.len, prot,
					      MAP_SHARED | MAP_FIXED, arena,
					      (off_t)p.offset) == MAP_FAILED)
					r = -ENOMEM;
				if (r != 0)
					break;
			}
			if (r != 0)
				kx::unmap_areas(kit_owner, start, length);
			return r;
		});
	if (addr)
		*addr = ret == 0 ? (void *)start : nullptr;
	return ret;
}

extern "C" int host_munmap(void *addr, unsigned long length)
{
	kx::errno_kept kept;
	unsigned long start = (unsigned long)addr;
	if (start % PAGE_SIZE != 0 || length == 0 || start + length < start)
		return -EINVAL;
	return kx::trace_call("kit", "host_munmap", "addr", (long long)start,
			      "length", (long long)length, [&] {
				      kx::unmap_areas(kit_owner, start,
						      PAGE_ALIGN(length));
				      return 0;
			      });
}

extern "C" int host_mmap_areas(void)
{
	return (int)kx::area_count(kit_owner);
}
