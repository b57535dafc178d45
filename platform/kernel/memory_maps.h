/* Memory maps: what a file's mmap operation mapped into each area it was
 * given (remap_pfn_range), kept until the reset.  The areas are the
 * kit's own records; a program's mapping is served by the machine. */
#ifndef PLATFORM_KERNEL_MEMORY_MAPS_H
#define PLATFORM_KERNEL_MEMORY_MAPS_H

#include <memory>
#include <mutex>
#include <vector>

#include "linux/fs.h"
#include "linux/mm.h"
#include "platform/thread_safety.h"

namespace kx
{

/* One remap_pfn_range of an area. */
struct pfn_mapping {
	unsigned long addr; /* in the area */
	unsigned long pfn;
	unsigned long size;
	pgprot_t prot;
};

struct mapped_area {
	struct vm_area_struct vma;
	std::vector<pfn_mapping> pages;
};

struct memory_map_state {
	host_mutex lock;
	/* Each area stays where it is: a driver may keep its address. */
	std::vector<std::unique_ptr<mapped_area>> areas GUARDED_BY(lock);
	/* Where the next area starts: areas never overlap. */
	unsigned long next_start GUARDED_BY(lock) = 0;
};

/* Runs file's mmap on a new area of length bytes (whole pages) from page
 * pgoff: its result, and *pfn as sys_mmap_record gives it. */
int map_area(struct file *file, unsigned long length, unsigned long pgoff,
	     bool writable, unsigned long *pfn);

void reset_memory_maps();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_MEMORY_MAPS_H */
