/*
 * Copies between the module and the calling process's memory.
 *
 * A real kernel finds a bad user address through the fault it raises.  So
 * does this one: a copy's accesses run with a fault handler installed, and
 * a fault ends the copy at the byte that raised it.  On x86-64 the copies
 * are inline (uaccess.h) and the handler resumes them where their fixup
 * table says; elsewhere a copy arms a jump for its thread.  Faults outside
 * a copy go to whoever handled them before.
 */
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "asm/uaccess.h"

bool kx_uaccess_armed;

#if KX_UACCESS_INLINE
/* The fixup table of every inline copy in the program. */
extern "C" {
extern const struct kx_uaccess_fixup __start_kx_uaccess_fixup[]
	__attribute__((weak, visibility("hidden")));
extern const struct kx_uaccess_fixup __stop_kx_uaccess_fixup[]
	__attribute__((weak, visibility("hidden")));
}

/* kx_probe_write(word) is 1 when the aligned 32-bit word takes a write, 0
 * when the write faults: an atomic add of 0 needs write access but changes
 * nothing, even under a concurrent writer.  Its fixup is the table's too;
 * being code of its own, no race detector instruments it. */
extern "C" {
__attribute__((visibility("hidden"))) int kx_probe_write(volatile void *word);
}
asm(".text\n"
    "	.p2align 4\n"
    "	.globl kx_probe_write\n"
    "	.hidden kx_probe_write\n"
    "	.type kx_probe_write, @function\n"
    "kx_probe_write:\n"
    "	mov $1, %eax\n"
    "1:	lock addl $0, (%rdi)\n"
    "	ret\n"
    "2:	xor %eax, %eax\n"
    "	ret\n"
    "	.size kx_probe_write, .-kx_probe_write\n" KX_UACCESS_FIXUP(1b, 2b));
#endif

namespace kx
{

static struct sigaction previous_segv, previous_bus;

#if KX_UACCESS_INLINE
/* A fault in a listed access: resume where the table says. */
static bool fixup_copy_fault(void *ctx)
{
	greg_t *ip = &((ucontext_t *)ctx)->uc_mcontext.gregs[REG_RIP];
	for (const struct kx_uaccess_fixup *f = __start_kx_uaccess_fixup;
	     f < __stop_kx_uaccess_fixup; f++) {
		if (*ip == (greg_t)((const char *)&f->insn + f->insn)) {
			*ip = (greg_t)((const char *)&f->resume + f->resume);
			return true;
		}
	}
	return false;
}
#else
static thread_local sigjmp_buf *copy_fault_jump;

/* A fault in a copy of this thread: back to where the copy began. */
static bool fixup_copy_fault(void *)
{
	if (copy_fault_jump)
		siglongjmp(*copy_fault_jump, 1);
	return false;
}
#endif

static void copy_fault(int sig, siginfo_t *info, void *ctx)
{
	if (fixup_copy_fault(ctx))
		return;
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

/* Every copy comes here: after the first, one load. */
static inline void arm_fault_handler()
{
	if (!__atomic_load_n(&kx_uaccess_armed, __ATOMIC_ACQUIRE))
		kx_uaccess_arm();
}

#if !KX_UACCESS_INLINE
/* A copy inside one block, as drivers' records are: a fault can only come
 * at the first byte that touches the process's memory, before anything
 * was copied, so the copy needs no count kept safe from the jump. */
__attribute__((no_sanitize("address", "thread", "undefined"),
	       noinline)) static unsigned long
guarded_copy_block(volatile unsigned char *to,
		   const volatile unsigned char *from, unsigned long n)
{
	sigjmp_buf env;
	/* Read after the jump: kept where the jump cannot clobber it. */
	volatile unsigned long uncopied = n;

	arm_fault_handler();
	if (sigsetjmp(env, 0)) {
		copy_fault_jump = nullptr;
		return uncopied;
	}
	copy_fault_jump = &env;
	/* The handler reads the jump: keep the store before the copy. */
	std::atomic_signal_fence(std::memory_order_seq_cst);
	for (unsigned long i = 0; i < n; i++)
		to[i] = from[i];
	std::atomic_signal_fence(std::memory_order_seq_cst);
	copy_fault_jump = nullptr;
	return 0;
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
		std::atomic_signal_fence(std::memory_order_seq_cst);
		while (done < n) {
			to[done] = from[done];
			done = done + 1;
		}
	}
	copy_fault_jump = nullptr;
	return n - done;
}

/* Whether the aligned word takes a write: an atomic add of 0 needs write
 * access but changes nothing, even under a concurrent writer. */
__attribute__((no_sanitize("address", "thread", "undefined"),
	       noinline)) static bool
probe_write(uintptr_t word)
{
	sigjmp_buf env;
	volatile bool ok = false;

	arm_fault_handler();
	if (sigsetjmp(env, 0) == 0) {
		copy_fault_jump = &env;
		std::atomic_signal_fence(std::memory_order_seq_cst);
		__atomic_fetch_add((uint32_t *)word, 0u, __ATOMIC_RELAXED);
		ok = true;
	}
	copy_fault_jump = nullptr;
	return ok;
}

#else
static bool probe_write(uintptr_t word)
{
	arm_fault_handler();
	return kx_probe_write((volatile void *)word);
}
#endif

} /* namespace kx */

void kx_uaccess_arm(void)
{
	static std::once_flag once;
	std::call_once(once, [] {
		struct sigaction sa = {};
		sa.sa_sigaction = kx::copy_fault;
		sa.sa_flags = SA_SIGINFO | SA_NODEFER;
		sigemptyset(&sa.sa_mask);
		sigaction(SIGSEGV, &sa, &kx::previous_segv);
		sigaction(SIGBUS, &sa, &kx::previous_bus);
		__atomic_store_n(&kx_uaccess_armed, true, __ATOMIC_RELEASE);
	});
}

/* One aligned word of each page is probed for a write. */
bool kx_user_writable(uintptr_t to, unsigned long n)
{
	for (uintptr_t at = to; at - to < n;
	     at = (at & ~(KX_PROTECTION_BLOCK - 1)) + KX_PROTECTION_BLOCK)
		if (!kx::probe_write(at & ~(uintptr_t)3))
			return false;
	return true;
}

#if !KX_UACCESS_INLINE
unsigned long kx_copy_guarded(void *to, const void *from, unsigned long n,
			      uintptr_t user)
{
	if (kx_within_one_block(user, n))
		return kx::guarded_copy_block(
			(volatile unsigned char *)to,
			(const volatile unsigned char *)from, n);
	return kx::guarded_copy((volatile unsigned char *)to,
				(const volatile unsigned char *)from, n);
}
#endif
