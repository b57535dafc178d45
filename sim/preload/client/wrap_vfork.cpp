/*
 * The calls that make a child sharing the process's memory: vfork, and
 * clone with CLONE_VM but not CLONE_THREAD.  Such a child runs none of
 * the fork handlers and sees the parent's connections as its own; from
 * the first of them on, each call asks the system whose process it runs
 * in (client.h).  Until then a call asks nothing.
 */
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include "client.h"
#include "real_libc.h"

extern "C" {

__attribute__((
	visibility("hidden"))) unsigned char media_preload_shared_memory = 0;

#if defined(__x86_64__)
/* The C library's vfork, found at load; fork until then, which is what
 * vfork may be. */
__attribute__((visibility("hidden"))) void *media_preload_real_vfork =
	reinterpret_cast<void *>(&fork);

/* The child returns on the parent's stack: no frame of the library's
 * may lie between them, so the wrapper notes the child and jumps. */
asm(R"(
	.text
	.globl vfork
	.type vfork, @function
vfork:
	movb $1, media_preload_shared_memory(%rip)
	jmp *media_preload_real_vfork(%rip)
	.size vfork, .-vfork
)");
#else
/* Elsewhere vfork is fork, as it may be: the fork handlers run. */
PUBLIC pid_t vfork(void) noexcept
{
	return fork();
}
#endif

PUBLIC int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
	static int (*real)(int (*)(void *), void *, int, void *, ...);
	if (!real)
		real = reinterpret_cast<decltype(real)>(
			dlsym(RTLD_NEXT, "clone"));
	va_list ap;
	va_start(ap, arg);
	void *ptid = va_arg(ap, void *);
	void *tls = va_arg(ap, void *);
	void *ctid = va_arg(ap, void *);
	va_end(ap);
	if (!real) {
		errno = ENOSYS;
		return -1;
	}
	if ((flags & CLONE_VM) && !(flags & CLONE_THREAD))
		__atomic_store_n(&media_preload_shared_memory, 1,
				 __ATOMIC_SEQ_CST);
	return real(fn, stack, flags, arg, ptid, tls, ctid);
}

} /* extern "C" */

namespace
{

#if defined(__x86_64__)
__attribute__((constructor(101))) void find_vfork()
{
	if (void *p = dlsym(RTLD_NEXT, "vfork"))
		media_preload_real_vfork = p;
}
#endif

} /* namespace */
