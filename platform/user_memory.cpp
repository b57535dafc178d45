/*
 * Copies between the module and the calling process's memory.
 *
 * A real kernel finds a bad user address through the fault it raises.  So
 * does this one: the copy runs with a fault handler armed for the calling
 * thread, and a fault ends the copy at the byte that raised it.  Faults
 * outside a copy go to whoever handled them before.
 */
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "platform/uaccess.h"

#if defined(__x86_64__)
/*
 * On x86-64 the copy is a loop whose memory accesses the fault handler
 * knows, as a kernel's exception table knows its user accesses, so that a
 * copy sets up no jump buffer.  Long copies go by eight bytes, the rest by
 * four (records are made of 32-bit words, and a word read back soon after
 * is then forwarded from the store that wrote it), the tail by bytes.  A
 * fault resumes at the next narrower step at the same place, so the byte
 * step finds the exact byte, and a fault in a byte ends the copy.  A
 * faulting access writes nothing.  kx_copy_bytes(to, from, n) returns the
 * bytes not copied.
 */
#define KX_COPY_FIXUP 1
extern "C" {
__attribute__((visibility("hidden"))) unsigned long
kx_copy_bytes(volatile void *to, const volatile void *from, unsigned long n);
__attribute__((visibility("hidden"))) extern const char kx_copy_qload[],
	kx_copy_qstore[], kx_copy_words[], kx_copy_wload[], kx_copy_wstore[],
	kx_copy_tail[], kx_copy_bload[], kx_copy_bstore[], kx_copy_end[];
}
asm(".text\n"
    "	.p2align 4\n"
    "	.globl kx_copy_bytes, kx_copy_qload, kx_copy_qstore\n"
    "	.globl kx_copy_words, kx_copy_wload, kx_copy_wstore\n"
    "	.globl kx_copy_tail, kx_copy_bload, kx_copy_bstore, kx_copy_end\n"
    "	.hidden kx_copy_bytes, kx_copy_qload, kx_copy_qstore\n"
    "	.hidden kx_copy_words, kx_copy_wload, kx_copy_wstore\n"
    "	.hidden kx_copy_tail, kx_copy_bload, kx_copy_bstore, kx_copy_end\n"
    "	.type kx_copy_bytes, @function\n"
    "kx_copy_bytes:\n"
    "	mov %rdx, %rax\n"
    "	cmp $16, %rax\n"
    "	jb kx_copy_words\n"
    "kx_copy_qload:\n"
    "	mov (%rsi), %rcx\n"
    "kx_copy_qstore:\n"
    "	mov %rcx, (%rdi)\n"
    "	add $8, %rsi\n"
    "	add $8, %rdi\n"
    "	sub $8, %rax\n"
    "	cmp $16, %rax\n"
    "	jae kx_copy_qload\n"
    "kx_copy_words:\n"
    "	cmp $4, %rax\n"
    "	jb kx_copy_tail\n"
    "kx_copy_wload:\n"
    "	mov (%rsi), %ecx\n"
    "kx_copy_wstore:\n"
    "	mov %ecx, (%rdi)\n"
    "	add $4, %rsi\n"
    "	add $4, %rdi\n"
    "	sub $4, %rax\n"
    "	jmp kx_copy_words\n"
    "kx_copy_tail:\n"
    "	test %rax, %rax\n"
    "	jz kx_copy_end\n"
    "kx_copy_bload:\n"
    "	movzbl (%rsi), %ecx\n"
    "kx_copy_bstore:\n"
    "	movb %cl, (%rdi)\n"
    "	inc %rsi\n"
    "	inc %rdi\n"
    "	dec %rax\n"
    "	jnz kx_copy_bload\n"
    "kx_copy_end:\n"
    "	ret\n"
    "	.size kx_copy_bytes, .-kx_copy_bytes\n");

/* kx_probe_write(word) is 1 when the aligned 32-bit word takes a write, 0
 * when the write faults: an atomic add of 0 needs write access but changes
 * nothing, even under a concurrent writer. */
extern "C" {
__attribute__((visibility("hidden"))) int kx_probe_write(volatile void *word);
__attribute__((visibility("hidden"))) extern const char kx_probe_add[],
	kx_probe_fail[];
}
asm(".text\n"
    "	.p2align 4\n"
    "	.globl kx_probe_write, kx_probe_add, kx_probe_fail\n"
    "	.hidden kx_probe_write, kx_probe_add, kx_probe_fail\n"
    "	.type kx_probe_write, @function\n"
    "kx_probe_write:\n"
    "	mov $1, %eax\n"
    "kx_probe_add:\n"
    "	lock addl $0, (%rdi)\n"
    "	ret\n"
    "kx_probe_fail:\n"
    "	xor %eax, %eax\n"
    "	ret\n"
    "	.size kx_probe_write, .-kx_probe_write\n");
#else
#define KX_COPY_FIXUP 0
#endif

namespace kx
{

/* The first page never maps, as on the target. */
static const uintptr_t first_mapped_address = 4096;

static thread_local sigjmp_buf *copy_fault_jump;
static struct sigaction previous_segv, previous_bus;
static std::atomic<bool> fault_handler_armed;

/* A fault in the fixup copy: resume where its table says. */
static bool fixup_copy_fault(void *ctx)
{
#if KX_COPY_FIXUP
	static const struct {
		const char *at, *resume;
	} fixups[] = {
		{ kx_copy_qload, kx_copy_words },
		{ kx_copy_qstore, kx_copy_words },
		{ kx_copy_wload, kx_copy_tail },
		{ kx_copy_wstore, kx_copy_tail },
		{ kx_copy_bload, kx_copy_end },
		{ kx_copy_bstore, kx_copy_end },
		{ kx_probe_add, kx_probe_fail },
	};
	greg_t *ip = &((ucontext_t *)ctx)->uc_mcontext.gregs[REG_RIP];
	for (const auto &f : fixups) {
		if (*ip == (greg_t)f.at) {
			*ip = (greg_t)f.resume;
			return true;
		}
	}
#else
	(void)ctx;
#endif
	return false;
}

static void copy_fault(int sig, siginfo_t *info, void *ctx)
{
	if (fixup_copy_fault(ctx))
		return;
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

__attribute__((noinline)) static void arm_fault_handler_once()
{
	static std::once_flag once;
	std::call_once(once, [] {
		struct sigaction sa = {};
		sa.sa_sigaction = copy_fault;
		sa.sa_flags = SA_SIGINFO | SA_NODEFER;
		sigemptyset(&sa.sa_mask);
		sigaction(SIGSEGV, &sa, &previous_segv);
		sigaction(SIGBUS, &sa, &previous_bus);
		fault_handler_armed.store(true, std::memory_order_release);
	});
}

/* Every copy comes here: after the first, one load. */
static inline void arm_fault_handler()
{
	if (!fault_handler_armed.load(std::memory_order_acquire))
		arm_fault_handler_once();
}

/* True when [addr, addr + n) cannot be a range of the process. */
static bool outside_user_range(uintptr_t addr, unsigned long n)
{
	return addr < first_mapped_address || addr + n < addr;
}

/* Pages are whole multiples of this, so a range inside one such block lies
 * in one page: either all of it can be read (written) or none of it. */
static const uintptr_t protection_block = 4096;

static bool within_one_block(uintptr_t addr, unsigned long n)
{
	/* No wrap: outside_user_range has refused ranges that wrap. */
	return (addr & (protection_block - 1)) + n <= protection_block;
}

#if !KX_COPY_FIXUP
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

#endif

/* Whether every page of [to, to + n) takes a write.  Each page is touched
 * by an atomic add of 0 to one aligned word in it: that needs write access
 * but changes nothing, even under a concurrent writer. */
#if KX_COPY_FIXUP
/* The probe is the fixup's own: no jump, and nothing for a race detector
 * to instrument on the way to the fault. */
static bool writable_range(uintptr_t to, unsigned long n)
{
	static const uintptr_t page = 4096;

	arm_fault_handler();
	for (uintptr_t at = to; at - to < n; at = (at & ~(page - 1)) + page)
		if (!kx_probe_write((volatile void *)(at & ~(uintptr_t)3)))
			return false;
	return true;
}
#else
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
		std::atomic_signal_fence(std::memory_order_seq_cst);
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
#endif

/* Copies n bytes, stopping at the first that faults; the bytes left.  user
 * is the process's end of the copy. */
static unsigned long copy_bytes(void *to, const void *from, unsigned long n,
				uintptr_t user)
{
#if KX_COPY_FIXUP
	(void)user;
	arm_fault_handler();
	return kx_copy_bytes(to, from, n);
#else
	if (within_one_block(user, n))
		return guarded_copy_block((volatile unsigned char *)to,
					  (const volatile unsigned char *)from,
					  n);
	return guarded_copy((volatile unsigned char *)to,
			    (const volatile unsigned char *)from, n);
#endif
}

} /* namespace kx */

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx::outside_user_range((uintptr_t)from, n))
		return n;
	return kx::copy_bytes(to, from, n, (uintptr_t)from);
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (n == 0)
		return 0;
	if (kx::outside_user_range((uintptr_t)to, n))
		return n;
	/* A record that cannot be written whole is not written at all, so
	 * that a failed copy out leaves the caller's memory as it was.  Inside
	 * one page the copy is whole or writes nothing by itself. */
	if (!kx::within_one_block((uintptr_t)to, n) &&
	    !kx::writable_range((uintptr_t)to, n))
		return n;
	return kx::copy_bytes(to, from, n, (uintptr_t)to);
}
