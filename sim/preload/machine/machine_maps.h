/*
 * The programs' memory maps of the machine's files: a program's mmap of
 * a node runs the driver's mmap on an area at the program's own address
 * (platform/kernel/memory_maps.h), and the program maps the pages the
 * driver mapped from the machine's memory file, shared with the machine.
 *
 * An area is its process's (by process id) until the process unmaps it,
 * or ends: the machine watches each process that maps (a pidfd) and
 * closes what is left of its areas when it is gone, as the kernel's exit
 * does.  A forked child tells the machine, which gives it copies of its
 * parent's areas (the driver's vm open runs on each).
 */
#ifndef SIM_PRELOAD_MACHINE_MAPS_H
#define SIM_PRELOAD_MACHINE_MAPS_H

#include <cstdint>
#include <vector>

#include "wire.h"

namespace machine_maps
{

/* The driver's mmap of the file kit_fd (opened with open_flags) for
 * process pid: its result, and on success the pieces to map and the
 * descriptor to map them from (the machine's own: not to close). */
int map(int kit_fd, int open_flags, long pid, const wire::mmap_request &rq,
	std::vector<wire::mmap_piece> *pieces, int *memory_fd);

/* The process unmapped [addr, addr + length). */
void unmapped(long pid, uint64_t addr, uint64_t length);

/* child was forked from parent with its areas. */
void forked(long parent, long child);

/* Areas that programs have mapped now. */
size_t areas();

} /* namespace machine_maps */

#endif /* SIM_PRELOAD_MACHINE_MAPS_H */
