/*
 * Memory maps: the areas a file's mmap operation was run on, whose they
 * are, and what the driver mapped into each (remap_pfn_range).  An area
 * holds its file, as a vma does: the file's release runs once its last
 * descriptor is closed and its last area is gone.  Areas are the kit's
 * (owner 0, at addresses of the calling process) or a program's (owner
 * its process id, at the program's addresses, served by the machine).
 *
 * Internal to the platform layer: not installed.
 */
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

struct open_file;

/* A reference to the file for an area, and its end (files.cpp): the
 * last one runs the file's release. */
void file_hold(open_file *of);
void file_drop(open_file *of);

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
	open_file *file = nullptr; /* held while the area is */
	long owner = 0;
	/* The kit's view of the pages is mapped at the area's addresses. */
	bool viewed = false;
};

struct memory_map_state {
	host_mutex lock;
	/* Each area stays where it is: a driver may keep its address. */
	std::vector<std::unique_ptr<mapped_area>> areas GUARDED_BY(lock);
};

/* What a mapping asks for. */
struct map_request {
	unsigned long start; /* the area's first address */
	unsigned long length, pgoff;
	bool write, exec, shared;
	bool may_write; /* the file is open for writing */
	long owner;
};

/* A piece of an area and the memory behind it: the offset in the
 * arena's file (arena.h), or -1 for frames no memory of the machine's
 * backs (a device's registers, a frame the driver made up). */
struct area_piece {
	unsigned long addr, len;
	long long offset;
};

/* Runs the file's mmap on a new area: its result.  On success, *pieces
 * (when given) are the area's pages the driver mapped, in order, merged
 * where they follow each other, and *pfn the frame mapped at the area's
 * start, ~0 for none. */
int map_area(open_file *of, struct file *file, const map_request &r,
	     std::vector<area_piece> *pieces, unsigned long *pfn);

/* The areas of owner in [start, start + length) go, as munmap makes them
 * go: an area cut in two or cut short is split first (the driver's open
 * runs on each new part), then the parts inside are closed (its close).
 * The kit's views of the parts closed are unmapped.  The parts closed. */
int unmap_areas(long owner, unsigned long start, unsigned long length);
/* Every area of owner closed: its process has ended. */
void unmap_owner(long owner);
/* A fork: the areas of from, but those the driver marked VM_DONTCOPY,
 * are to's as well, the driver's open run on each copy.  How many. */
int copy_areas(long from, long to);
/* The areas of owner now. */
size_t area_count(long owner);
/* Every area closed, before the reset closes the files. */
void unmap_all_areas();

void reset_memory_maps();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_MEMORY_MAPS_H */
