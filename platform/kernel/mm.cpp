/* Memory maps: the areas a file's mmap is run on, what remap_pfn_range
 * mapped into each, and their splits, copies and closes. */
#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "asm/memory.h"
#include "linux/errno.h"
#include "linux/mm.h"
#include "platform/kernel/arena.h"
#include "platform/kernel/memory_maps.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

using area_ptr = std::unique_ptr<mapped_area>;

/* The area that holds vma, or null: a driver's own record is no area. */
mapped_area *area_of(memory_map_state &m, struct vm_area_struct *vma)
	REQUIRES(m.lock)
{
	for (auto &a : m.areas)
		if (&a->vma == vma)
			return a.get();
	return nullptr;
}

/* Takes the area out of the list: the caller has it now. */
area_ptr take_locked(memory_map_state &m, mapped_area *area) REQUIRES(m.lock)
{
	for (auto it = m.areas.begin(); it != m.areas.end(); ++it)
		if (it->get() == area) {
			area_ptr a = std::move(*it);
			m.areas.erase(it);
			return a;
		}
	return nullptr;
}

/* The pages of [start, end) of a mapping list, cut to it. */
std::vector<pfn_mapping> pages_in(const std::vector<pfn_mapping> &pages,
				  unsigned long start, unsigned long end)
{
	std::vector<pfn_mapping> in;
	for (const pfn_mapping &p : pages) {
		unsigned long from = std::max(p.addr, start);
		unsigned long to = std::min(p.addr + p.size, end);
		if (from >= to)
			continue;
		in.push_back({ from, p.pfn + (from - p.addr) / PAGE_SIZE,
			       to - from, p.prot });
	}
	return in;
}

/* Makes the area [start, end) of what it was. */
void cut_to(mapped_area &a, unsigned long start, unsigned long end)
{
	a.vma.vm_pgoff += (start - a.vma.vm_start) / PAGE_SIZE;
	a.vma.vm_start = start;
	a.vma.vm_end = end;
	a.pages = pages_in(a.pages, start, end);
}

/* A new area of [start, end) of a, holding the file too. */
area_ptr part_of(const mapped_area &a, unsigned long start, unsigned long end)
{
	auto part = std::make_unique<mapped_area>(a);
	cut_to(*part, start, end);
	file_hold(part->file);
	return part;
}

void run_open(mapped_area &a)
{
	if (a.vma.vm_ops && a.vma.vm_ops->open)
		a.vma.vm_ops->open(&a.vma);
}

/* The driver's close, the kit's view unmapped, the file let go. */
void close_area(area_ptr a)
{
	if (a->vma.vm_ops && a->vma.vm_ops->close)
		a->vma.vm_ops->close(&a->vma);
	if (a->viewed)
		munmap((void *)a->vma.vm_start,
		       a->vma.vm_end - a->vma.vm_start);
	file_drop(a->file);
}

/* What lies behind the area's pages, in order. */
std::vector<area_piece> pieces_of(const mapped_area &a)
{
	std::vector<pfn_mapping> pages = a.pages;
	std::sort(pages.begin(), pages.end(),
		  [](const pfn_mapping &x, const pfn_mapping &y) {
			  return x.addr < y.addr;
		  });
	std::vector<area_piece> pieces;
	for (const pfn_mapping &p : pages) {
		long long off =
			arena_offset((uint64_t)p.pfn << PAGE_SHIFT, p.size);
		if (!pieces.empty()) {
			area_piece &last = pieces.back();
			bool follows = last.addr + last.len == p.addr;
			if (follows && off < 0 && last.offset < 0) {
				last.len += p.size;
				continue;
			}
			if (follows && off >= 0 && last.offset >= 0 &&
			    last.offset + (long long)last.len == off) {
				last.len += p.size;
				continue;
			}
		}
		pieces.push_back({ p.addr, p.size, off });
	}
	return pieces;
}

} /* namespace */

int map_area(open_file *of, struct file *file, const map_request &r,
	     std::vector<area_piece> *pieces, unsigned long *pfn)
{
	memory_map_state &m = machine().maps;
	*pfn = ~0ul;
	mapped_area *area;
	{
		auto a = std::make_unique<mapped_area>();
		a->vma.vm_start = r.start;
		a->vma.vm_end = r.start + r.length;
		/* As the kernel's mmap sets them: a shared mapping may become
		 * writable only on a file open for writing. */
		a->vma.vm_flags = VM_READ | VM_MAYREAD | VM_MAYEXEC |
				  (r.write ? VM_WRITE : 0) |
				  (r.exec ? VM_EXEC : 0) |
				  (r.shared ? VM_SHARED | VM_MAYSHARE : 0) |
				  (!r.shared || r.may_write ? VM_MAYWRITE : 0);
		a->vma.vm_page_prot = 0;
		a->vma.vm_pgoff = r.pgoff;
		a->vma.vm_file = file;
		a->file = of;
		a->owner = r.owner;
		file_hold(of);
		area = a.get();
		kx::host_lock hold(m.lock);
		m.areas.push_back(std::move(a));
	}
	/* The driver's mmap runs without the lock: it calls
	 * remap_pfn_range, which takes it. */
	int ret = kx::trace_call(
		"driver", "mmap", "length", (long long)r.length, "pgoff",
		(long long)r.pgoff,
		[&] { return file->f_op->mmap(file, &area->vma); });
	area_ptr failed;
	{
		kx::host_lock hold(m.lock);
		if (ret != 0) {
			/* No area: the kernel runs no close for it. */
			failed = take_locked(m, area);
		} else {
			for (const pfn_mapping &p : area->pages)
				if (p.addr == area->vma.vm_start)
					*pfn = p.pfn;
			if (pieces)
				*pieces = pieces_of(*area);
		}
	}
	if (failed)
		file_drop(failed->file);
	return ret;
}

int unmap_areas(long owner, unsigned long start, unsigned long length)
{
	memory_map_state &m = machine().maps;
	unsigned long end = start + length;
	std::vector<area_ptr> closing;
	std::vector<mapped_area *> opened;
	{
		kx::host_lock hold(m.lock);
		std::vector<area_ptr> kept, added;
		for (area_ptr &a : m.areas) {
			unsigned long a0 = a->vma.vm_start, a1 = a->vma.vm_end;
			if (a->owner != owner || a1 <= start || a0 >= end) {
				kept.push_back(std::move(a));
				continue;
			}
			if (start <= a0 && end >= a1) {
				closing.push_back(std::move(a));
				continue;
			}
			/* Split as the kernel splits: each new part is
			 * opened, the part inside then closed. */
			unsigned long lo = std::max(a0, start);
			unsigned long hi = std::min(a1, end);
			area_ptr mid = part_of(*a, lo, hi);
			mid->viewed = a->viewed;
			opened.push_back(mid.get());
			closing.push_back(std::move(mid));
			if (a0 < lo && hi < a1) {
				area_ptr right = part_of(*a, hi, a1);
				opened.push_back(right.get());
				added.push_back(std::move(right));
				cut_to(*a, a0, lo);
			} else if (a0 < lo) {
				cut_to(*a, a0, lo);
			} else {
				cut_to(*a, hi, a1);
			}
			kept.push_back(std::move(a));
		}
		for (area_ptr &a : added)
			kept.push_back(std::move(a));
		m.areas = std::move(kept);
	}
	for (mapped_area *a : opened)
		run_open(*a);
	int parts = (int)closing.size();
	for (area_ptr &a : closing)
		close_area(std::move(a));
	return parts;
}

void unmap_owner(long owner)
{
	memory_map_state &m = machine().maps;
	std::vector<area_ptr> closing;
	{
		kx::host_lock hold(m.lock);
		for (auto it = m.areas.begin(); it != m.areas.end();) {
			if ((*it)->owner == owner) {
				closing.push_back(std::move(*it));
				it = m.areas.erase(it);
			} else {
				++it;
			}
		}
	}
	for (area_ptr &a : closing)
		close_area(std::move(a));
}

int copy_areas(long from, long to)
{
	memory_map_state &m = machine().maps;
	std::vector<mapped_area *> copies;
	{
		kx::host_lock hold(m.lock);
		std::vector<area_ptr> added;
		for (area_ptr &a : m.areas) {
			if (a->owner != from || (a->vma.vm_flags & VM_DONTCOPY))
				continue;
			area_ptr copy =
				part_of(*a, a->vma.vm_start, a->vma.vm_end);
			copy->owner = to;
			copy->viewed = false;
			copies.push_back(copy.get());
			added.push_back(std::move(copy));
		}
		for (area_ptr &a : added)
			m.areas.push_back(std::move(a));
	}
	for (mapped_area *a : copies)
		run_open(*a);
	return (int)copies.size();
}

size_t area_count(long owner)
{
	memory_map_state &m = machine().maps;
	kx::host_lock hold(m.lock);
	size_t n = 0;
	for (const area_ptr &a : m.areas)
		n += a->owner == owner;
	return n;
}

void unmap_all_areas()
{
	memory_map_state &m = machine().maps;
	std::vector<area_ptr> closing;
	{
		kx::host_lock hold(m.lock);
		closing = std::move(m.areas);
		m.areas.clear();
	}
	for (area_ptr &a : closing)
		close_area(std::move(a));
}

void reset_memory_maps()
{
	/* The reset closed them all before the files; none is left. */
	memory_map_state &m = machine().maps;
	kx::host_lock hold(m.lock);
	m.areas.clear();
}

} /* namespace kx */

extern "C" int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr,
			       unsigned long pfn, unsigned long size,
			       pgprot_t prot)
{
	if (addr % PAGE_SIZE != 0 || size == 0 || size % PAGE_SIZE != 0 ||
	    addr < vma->vm_start || addr > vma->vm_end ||
	    size > vma->vm_end - addr)
		return -EINVAL;
	/* A private writable mapping's pages are copied on write: the
	 * kernel takes only the whole area, and records the first frame
	 * as its offset. */
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE) {
		if (addr != vma->vm_start || size != vma->vm_end - addr)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vma->vm_flags |= VM_IO | VM_RESERVED | VM_PFNMAP;
	kx::memory_map_state &m = kx::machine().maps;
	kx::host_lock hold(m.lock);
	kx::mapped_area *area = kx::area_of(m, vma);
	if (area)
		area->pages.push_back({ addr, pfn, size, prot });
	return 0;
}

extern "C" unsigned long virt_to_phys(const volatile void *x)
{
	return kx::arena_phys_of(const_cast<const void *>(x));
}

extern "C" void *phys_to_virt(unsigned long x)
{
	return kx::arena_at(x);
}
