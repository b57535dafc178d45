/*
 * Copies between the module and the calling process's memory: the
 * process's own (platform/own_memory), or that of the process whose call
 * the thread runs, where a host program says whose that is.
 */
#include <cstring>

#include "platform/kernel/spinlock_debug.h"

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
	KX_MIGHT_SLEEP(); /* a fault would sleep for the page */
	if (kx::owner)
		return kx::owner->copy_in(kx::owner->self, to, (uintptr_t)from,
					  n);
	return kx::own_copy_in(to, from, n);
}

unsigned long __copy_to_user(void __user *to, const void *from, unsigned long n)
{
	kx::errno_kept keep;
	KX_MIGHT_SLEEP();
	if (kx::owner)
		return kx::owner->copy_out(kx::owner->self, (uintptr_t)to, from,
					   n);
	return kx::own_copy_out(to, from, n);
}

/* A copy of at most n bytes that stays in one protection block, so that it
 * either reads (writes) all its bytes or none: the first byte's block
 * decides. */
static unsigned long in_one_block(uintptr_t at, unsigned long n)
{
	unsigned long room = KX_PROTECTION_BLOCK - at % KX_PROTECTION_BLOCK;
	return n < room ? n : room;
}

unsigned long __clear_user(void __user *to, unsigned long n)
{
	static const char zeros[256] = {};
	uintptr_t at = (uintptr_t)to;
	while (n > 0) {
		unsigned long step = in_one_block(at, n);
		if (step > sizeof(zeros))
			step = sizeof(zeros);
		if (__copy_to_user((void __user *)at, zeros, step) != 0)
			break;
		at += step;
		n -= step;
	}
	return n;
}

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	if (count <= 0)
		return 0;
	uintptr_t at = (uintptr_t)src;
	if (!kx_user_range_ok(at, 1))
		return -EFAULT;
	long done = 0;
	while (done < count) {
		unsigned long step =
			in_one_block(at + (unsigned long)done,
				     (unsigned long)(count - done));
		if (__copy_from_user(
			    dst + done,
			    (const void __user *)(at + (unsigned long)done),
			    step) != 0)
			return -EFAULT;
		const void *nul = memchr(dst + done, '\0', step);
		if (nul)
			return (long)((const char *)nul - dst);
		done += (long)step;
	}
	return count;
}

long strnlen_user(const char __user *s, long n)
{
	uintptr_t at = (uintptr_t)s;
	if (n <= 0 || !kx_user_range_ok(at, 1))
		return 0;
	char chunk[256];
	long done = 0;
	while (done < n) {
		unsigned long step = in_one_block(at + (unsigned long)done,
						  (unsigned long)(n - done));
		if (step > sizeof(chunk))
			step = sizeof(chunk);
		if (__copy_from_user(
			    chunk,
			    (const void __user *)(at + (unsigned long)done),
			    step) != 0)
			return 0;
		const void *nul = memchr(chunk, '\0', step);
		if (nul)
			return done + ((const char *)nul - chunk) + 1;
		done += (long)step;
	}
	return n + 1;
}
