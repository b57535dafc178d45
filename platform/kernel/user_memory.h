/*
 * How the copies to and from the calling process reach its memory
 * (asm/uaccess.h has the copies themselves).
 */
#ifndef PLATFORM_KERNEL_USER_MEMORY_H
#define PLATFORM_KERNEL_USER_MEMORY_H

#include <cstdint>
#include <sys/types.h>

namespace kx
{

/* process_vm_readv and process_vm_writev on the process itself where the
 * system has them, else a pipe that the bytes pass through, a block at a
 * time.  Chosen at the first copy; a test can choose (COPY_FIRST_CHOICE
 * chooses again). */
enum copy_path {
	COPY_FIRST_CHOICE,
	COPY_PROCESS_VM,
	COPY_PIPE,
};

/* 0, or -ENOSYS when the system lacks the path asked for. */
int copy_choose(enum copy_path path);
enum copy_path copy_chosen();

/* The same copies into another process's memory (one a supervisor
 * serves, which the system lets it reach with process_vm_readv and
 * process_vm_writev): the same range checks, a copy in that stops at the
 * first block it cannot read, a copy out that writes nothing unless every
 * block takes a write.  The bytes not copied; errno is left alone. */
unsigned long process_copy_in(pid_t pid, void *to, uintptr_t from,
			      unsigned long n);
unsigned long process_copy_out(pid_t pid, uintptr_t to, const void *from,
			       unsigned long n);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_USER_MEMORY_H */
