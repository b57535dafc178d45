/*
 * Whose memory the user copies reach.
 *
 * A kernel copies from and to the memory of the process whose system call
 * it runs.  A host program that runs calls for other processes (the
 * machine that media_process_run starts) says, for the thread that runs
 * such a call, whose memory that is: copy_from_user and copy_to_user on
 * that thread then go to the owner, which answers as the copies do (the
 * bytes it could not copy), after the same range checks.  No owner: the
 * calling process's own memory.
 *
 * Internal to the platform and its host programs: not installed.
 */
#ifndef PLATFORM_USER_MEMORY_OWNER_H
#define PLATFORM_USER_MEMORY_OWNER_H

#include <cstdint>

namespace kx
{

struct user_memory_owner {
	/* Each returns the number of bytes it could not copy. */
	unsigned long (*copy_in)(void *self, void *to, uintptr_t from,
				 unsigned long n);
	unsigned long (*copy_out)(void *self, uintptr_t to, const void *from,
				  unsigned long n);
	void *self;
};

/* The calling thread's copies reach owner's memory from now on (null:
 * the process's own); the owner it had before. */
const user_memory_owner *user_memory_set_owner(const user_memory_owner *owner);

} /* namespace kx */

#endif /* PLATFORM_USER_MEMORY_OWNER_H */
