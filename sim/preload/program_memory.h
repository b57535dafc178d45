/*
 * Copies between the library and records the program hands it (status
 * records, vectors, offsets) that find a bad address as the kernel does:
 * with EFAULT, never a fault in the library.  Through the kernel's
 * process_vm_readv and process_vm_writev on the process itself; where the
 * kernel refuses those, plainly.
 */
#ifndef SIM_PRELOAD_PROGRAM_MEMORY_H
#define SIM_PRELOAD_PROGRAM_MEMORY_H

#include <cstddef>

namespace preload
{

/* True when all n bytes were copied; false and errno EFAULT otherwise. */
bool copy_from_program(void *to, const void *from, size_t n);
bool copy_to_program(void *to, const void *from, size_t n);

/* Paths in the first page are never mapped: a cheap test that keeps the
 * wrappers from reading them (the C library's call then says EFAULT). */
inline bool readable_path(const char *path)
{
	return (unsigned long)path >= 4096;
}

} /* namespace preload */

#endif /* SIM_PRELOAD_PROGRAM_MEMORY_H */
