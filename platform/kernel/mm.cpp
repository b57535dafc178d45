/* Memory maps: the areas a file's mmap is run on, and remap_pfn_range,
 * which records the frames an area was given. */
#include <memory>
#include <mutex>

#include "linux/errno.h"
#include "linux/mm.h"
#include "platform/kernel/memory_maps.h"
#include "platform/kernel/trace.h"
#include "platform/machine.h"

namespace kx
{

/* Areas start above the first page and are laid one after another, as
 * a process's free address space would give them. */
static const unsigned long first_area_start = 0x40000000ul;

/* The area that holds vma, or null: a driver's own record is no area. */
static mapped_area *area_of(memory_map_state &m, struct vm_area_struct *vma)
	REQUIRES(m.lock)
{
	for (auto &a : m.areas)
		if (&a->vma == vma)
			return a.get();
	return nullptr;
}

int map_area(struct file *file, unsigned long length, unsigned long pgoff,
	     bool writable, unsigned long *pfn)
{
	memory_map_state &m = machine().maps;
	mapped_area *area;
	{
		kx::host_lock hold(m.lock);
		if (m.next_start == 0)
			m.next_start = first_area_start;
		auto a = std::make_unique<mapped_area>();
		a->vma.vm_start = m.next_start;
		a->vma.vm_end = m.next_start + length;
		a->vma.vm_flags = VM_READ | VM_MAYREAD | VM_SHARED |
				  VM_MAYSHARE |
				  (writable ? VM_WRITE | VM_MAYWRITE : 0);
		a->vma.vm_page_prot = 0;
		a->vma.vm_pgoff = pgoff;
		a->vma.vm_file = file;
		m.next_start += length + PAGE_SIZE; /* a guard page between */
		area = a.get();
		m.areas.push_back(std::move(a));
	}
	/* The driver's mmap runs without the lock: it calls
	 * remap_pfn_range, which takes it. */
	int ret = kx::trace_call(
		"driver", "mmap", "length", (long long)length, "pgoff",
		(long long)pgoff,
		[&] { return file->f_op->mmap(file, &area->vma); });
	kx::host_lock hold(m.lock);
	*pfn = ~0ul;
	for (const pfn_mapping &p : area->pages)
		if (p.addr == area->vma.vm_start)
			*pfn = p.pfn;
	if (ret != 0) {
		for (auto it = m.areas.begin(); it != m.areas.end(); ++it)
			if (it->get() == area) {
				m.areas.erase(it);
				break;
			}
		*pfn = ~0ul;
	}
	return ret;
}

void reset_memory_maps()
{
	memory_map_state &m = machine().maps;
	kx::host_lock hold(m.lock);
	m.areas.clear();
	m.next_start = 0;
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
	vma->vm_flags |= VM_IO | VM_RESERVED | VM_PFNMAP;
	kx::memory_map_state &m = kx::machine().maps;
	kx::host_lock hold(m.lock);
	kx::mapped_area *area = kx::area_of(m, vma);
	if (area)
		area->pages.push_back({ addr, pfn, size, prot });
	return 0;
}
