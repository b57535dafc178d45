/*
 * The fault-exact copies of the process's own memory: the kernel layer's
 * copies to and from the calling process, and a preloaded program's
 * checked copies of its own records, both go through these.
 */
#ifndef PLATFORM_OWN_MEMORY_H
#define PLATFORM_OWN_MEMORY_H

#include <sys/types.h>

namespace kx
{

/* The bytes not copied from from: a copy stops at the first byte it
 * cannot read, as a kernel's copy_from_user does. */
unsigned long own_copy_in(void *to, const void *from, unsigned long n);
/* The bytes not copied to to: none are when any block of the range cannot
 * be written, so that a record is written whole or not at all. */
unsigned long own_copy_out(void *to, const void *from, unsigned long n);

/* The same two copies into another process's memory (one a supervisor
 * serves, which the system lets it reach with process_vm_readv and
 * process_vm_writev): to and from are addresses in that process on its
 * side of the copy.  The bytes not copied. */
unsigned long process_copy_in(pid_t pid, void *to, const void *from,
			      unsigned long n);
unsigned long process_copy_out(pid_t pid, void *to, const void *from,
			       unsigned long n);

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

} /* namespace kx */

#endif /* PLATFORM_OWN_MEMORY_H */
