/*
 * Copies between the module and the calling process's memory: the
 * process's own (platform/own_memory), or that of the process whose call
 * the thread runs, where a host program says whose that is.
 */
#include "asm/uaccess.h"
#include "platform/errno_kept.h"
#include "platform/own_memory/own_memory.h"
#include "platform/user_memory_owner.h"

namespace kx
{
namespace
{

/* Whose memory this thread's copies reach: null for the process's own. */
thread_local const user_memory_owner *owner;

} /* namespace */

const user_memory_owner *user_memory_set_owner(const user_memory_owner *o)
{
	const user_memory_owner *was = owner;
	owner = o;
	return was;
}

} /* namespace kx */

unsigned long __copy_from_user(void *to, const void __user *from,
			       unsigned long n)
{
	kx::errno_kept keep;
	if (kx::owner)
		return kx::owner->copy_in(kx::owner->self, to, (uintptr_t)from,
					  n);
	return kx::own_copy_in(to, from, n);
}

unsigned long __copy_to_user(void __user *to, const void *from, unsigned long n)
{
	kx::errno_kept keep;
	if (kx::owner)
		return kx::owner->copy_out(kx::owner->self, (uintptr_t)to, from,
					   n);
	return kx::own_copy_out(to, from, n);
}
