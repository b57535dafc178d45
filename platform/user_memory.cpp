/*
 * Copies between the module and the calling process's memory.
 *
 * A real kernel finds a bad user address through the fault it raises.  So
 * does this one: the copy runs with a fault handler armed for the calling
 * thread, and a fault ends the copy at the byte that raised it.  Faults
 * outside a copy go to whoever handled them before.
 */
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "platform/uaccess.h"

namespace kx
{

/* The first page never maps, as on the target. */
static const uintptr_t first_mapped_address = 4096;

static thread_local sigjmp_buf *copy_fault_jump;
static struct sigaction previous_segv, previous_bus;

static void copy_fault(int sig, siginfo_t *info, void *ctx)
{
	if (copy_fault_jump)
		siglongjmp(*copy_fault_jump, 1);
	/* Not a fault of ours: hand it to the previous handler, or let the
	 * faulting instruction run again under the default action. */
	const struct sigaction &prev =
		sig == SIGSEGV ? previous_segv : previous_bus;
	if (prev.sa_flags & SA_SIGINFO) {
		prev.sa_sigaction(sig, info, ctx);
		return;
	}
	if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
		prev.sa_handler(sig);
		return;
	}
	signal(sig, SIG_DFL);
}

static void arm_fault_handler()
{
	static std::once_flag once;
	std::call_once(once, [] {
		struct sigaction sa = {};
		sa.sa_sigaction = copy_fault;
		sa.sa_flags = SA_SIGINFO | SA_NODEFER;
		sigemptyset(&sa.sa_mask);
		sigaction(SIGSEGV, &sa, &previous_segv);
		sigaction(SIGBUS, &sa, &previous_bus);
	});
}

/* True when [addr, addr + n) cannot be a range of the process. */
static bool outside_user_range(uintptr_t addr, unsigned long n)
{
	return addr < first_mapped_address || addr + n < addr;
}

/* Byte by byte, so that a fault stops the copy exactly where it hit.  Not
 * instrumented: the sanitizers would report the very fault we catch. */
__attribute__((no_sanitize("address", "thread", "undefined"),
	       noinline)) static unsigned long
guarded_copy(volatile unsigned char *to, const volatile unsigned char *from,
	     unsigned long n)
{
	sigjmp_buf env;
	volatile unsigned long done = 0;

	arm_fault_handler();
	if (sigsetjmp(env, 0) == 0) {
		copy_fault_jump = &env;
		while (done < n) {
			to[done] = from[done];
			done = done + 1;
		}
	}
	copy_fault_jump = nullptr;
	return n - done;
}

/* Whether every page of [to, to + n) takes a write.  Each page is touched
 * by an atomic add of 0 to one aligned word in it: that needs write access
 * but changes nothing, even under a concurrent writer. */
__attribute__((no_sanitize("address", "thread", "undefined"),
	       noinline)) static bool
writable_range(uintptr_t to, unsigned long n)
{
	static const uintptr_t page = 4096;
	sigjmp_buf env;
	volatile uintptr_t at = to;
	bool ok = false;

	arm_fault_handler();
	if (sigsetjmp(env, 0) == 0) {
		copy_fault_jump = &env;
		while (at - to < n) {
			uintptr_t word = at & ~(uintptr_t)3;
			__atomic_fetch_add((uint32_t *)word, 0u,
					   __ATOMIC_RELAXED);
			at = (at & ~(page - 1)) + page;
		}
		ok = true;
	}
	copy_fault_jump = nullptr;
	return ok;
}

} /* namespace kx */

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx::outside_user_range((uintptr_t)from, n))
		return n;
	return kx::guarded_copy((volatile unsigned char *)to,
				(const volatile unsigned char *)from, n);
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx::outside_user_range((uintptr_t)to, n))
		return n;
	/* A record that cannot be written whole is not written at all, so
	 * that a failed copy out leaves the caller's memory as it was. */
	if (!kx::writable_range((uintptr_t)to, n))
		return n;
	return kx::guarded_copy((volatile unsigned char *)to,
				(const volatile unsigned char *)from, n);
}
