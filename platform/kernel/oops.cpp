/*
 * Oops reports: a fault taken in the module's code, or in code the module
 * called, is reported as the ARM kernel reports one (the faulting address,
 * the PC and LR by symbol, a backtrace) to standard error and to the kernel
 * log, and the program then ends by the signal's default action, as a
 * kernel that oopses in a process's context kills that process.
 *
 * Faults that are not the module's go to the handler that was there before
 * (or to the default action).  The frames come from the toolchain's
 * unwinder; names from the program's own ELF symbol table, which still
 * holds the module's local symbols, read beforehand: at fault time the
 * handler only looks the addresses up.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>
#include <vector>

#include "platform/kernel/oops.h"
#include "platform/kernel/trace.h"

#include "linux/kernel.h"
#include "linux/printk.h"
#include "platform/errno_kept.h"
#include "platform/kernel/module_loader.h"

/* Where the module's code lies: its relocatable link gathers its plain
 * text sections in this one.  Weak: a build whose code is all in sections
 * of their own (coverage instrumentation) has none, and no oops reports. */
extern "C" const char __start_kx_module_text[] __attribute__((weak));
extern "C" const char __stop_kx_module_text[] __attribute__((weak));

namespace kx
{

static const int oops_signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE };
static struct sigaction
	oops_previous[sizeof(oops_signals) / sizeof(oops_signals[0])];

static const unsigned oops_max_frames = 32;

/* The task the thread's call is made for, and the oopses so far (the
 * kernel's die counter: a report after the first is tainted). */
static thread_local struct oops_task *task_now;
static std::atomic<unsigned> oopses{ 0 };

void oops_run_for(struct oops_task *task)
{
	task_now = task;
	/* The program's calls on its own track of a recording. */
	trace_as_process(task ? task->pid : 0, task ? task->name : nullptr);
}

bool oops_tainted()
{
	return oopses.load() > 0;
}
static const uintptr_t oops_first_page = 4096;

static bool in_module(uintptr_t addr)
{
	struct module_symbol loaded;
	return (addr >= (uintptr_t)__start_kx_module_text &&
		addr < (uintptr_t)__stop_kx_module_text) ||
	       module_text_symbol(addr, &loaded);
}

/* The registers of the interrupted code that the report needs. */
struct oops_regs {
	uintptr_t pc;
	uintptr_t lr; /* the return address of the faulting function */
	bool write;   /* the fault was a store, where the machine tells */
};

#if defined(__x86_64__)
#define OOPS_SUPPORTED 1
static void regs_of(const ucontext_t *uc, struct oops_regs *r)
{
	r->pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
	r->lr = 0; /* found by the unwinder: x86-64 has no link register */
	r->write = uc->uc_mcontext.gregs[REG_ERR] & 2;
}

/* A call through a null (or nearly null) pointer faults on the fetch, with
 * the return address on top of the stack: step back into the caller, as
 * its return would, so that the unwinder starts from real code. */
static void return_to_caller(ucontext_t *uc)
{
	greg_t *gregs = uc->uc_mcontext.gregs;
	gregs[REG_RIP] = (greg_t) * (const uintptr_t *)gregs[REG_RSP];
	gregs[REG_RSP] += sizeof(uintptr_t);
}
#elif defined(__arm__)
#define OOPS_SUPPORTED 1
static void regs_of(const ucontext_t *uc, struct oops_regs *r)
{
	r->pc = uc->uc_mcontext.arm_pc;
	r->lr = uc->uc_mcontext.arm_lr;
	r->write = uc->uc_mcontext.error_code & (1u << 11); /* WnR */
}

/* The branch to a null pointer left the return address in LR. */
static void return_to_caller(ucontext_t *uc)
{
	uc->uc_mcontext.arm_pc = uc->uc_mcontext.arm_lr;
}
#else
#define OOPS_SUPPORTED 0
#endif

/* ---- Symbols -------------------------------------------------------------
 * The program's functions from its .symtab (the dynamic table lacks local
 * symbols), read with libelf when the handler is put in place, before
 * main, and not in the handler: libelf opens files and allocates.  At
 * fault time a report only walks the copy made here. */

struct function_symbol {
	uintptr_t start; /* as the file has it: the load bias not added */
	uintptr_t size;
	size_t name; /* in symbol_table::names */
};

struct symbol_table {
	/* In the file's order: of two covering an address, the first names
	 * it. */
	std::vector<function_symbol> functions;
	std::string names; /* each NUL-terminated */
	uintptr_t bias = 0;
};

/* Set once, complete, and kept to the end: a report may come at any
 * time, up to the program's last instruction. */
static std::atomic<const struct symbol_table *> program_symbols;

static int main_program_bias(struct dl_phdr_info *info, size_t, void *data)
{
	*(uintptr_t *)data = info->dlpi_addr;
	return 1; /* the first object is the program itself */
}

/* The last .symtab, or a stripped program's .dynsym. */
static bool read_functions(Elf *e, struct symbol_table *t)
{
	Elf_Scn *table = nullptr;
	GElf_Shdr sh = {};
	for (Elf_Scn *scn = elf_nextscn(e, nullptr); scn;
	     scn = elf_nextscn(e, scn)) {
		GElf_Shdr s;
		if (gelf_getshdr(scn, &s) &&
		    (s.sh_type == SHT_SYMTAB ||
		     (!table && s.sh_type == SHT_DYNSYM))) {
			table = scn;
			sh = s;
		}
	}
	Elf_Data *d = table ? elf_getdata(table, nullptr) : nullptr;
	if (!d || sh.sh_entsize == 0)
		return false;
	size_t count = sh.sh_size / sh.sh_entsize;
	for (size_t i = 0; i < count; i++) {
		GElf_Sym sym;
		if (!gelf_getsym(d, (int)i, &sym) ||
		    GELF_ST_TYPE(sym.st_info) != STT_FUNC ||
		    sym.st_shndx == SHN_UNDEF || sym.st_size == 0)
			continue;
		const char *name = elf_strptr(e, sh.sh_link, sym.st_name);
		if (!name)
			continue;
		t->functions.push_back(
			{ (uintptr_t)(sym.st_value & ~(GElf_Addr)1), /* Thumb */
			  (uintptr_t)sym.st_size, t->names.size() });
		t->names.append(name, strlen(name) + 1);
	}
	return true;
}

/* Once; a program whose file cannot be read has its addresses shown
 * bare. */
static void read_program_symbols()
{
	static std::once_flag once;
	std::call_once(once, [] {
		auto *t = new symbol_table;
		elf_version(EV_CURRENT);
		int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
		Elf *e = fd < 0 ? nullptr
				: elf_begin(fd, ELF_C_READ_MMAP, nullptr);
		if (e && elf_kind(e) == ELF_K_ELF && read_functions(e, t))
			dl_iterate_phdr(main_program_bias, &t->bias);
		if (e)
			elf_end(e);
		if (fd >= 0)
			close(fd);
		program_symbols.store(t, std::memory_order_release);
	});
}

static const struct symbol_table *symbols()
{
	return program_symbols.load(std::memory_order_acquire);
}

struct symbol {
	const char *name; /* null: none known */
	uintptr_t offset;
	uintptr_t size;
};

static struct symbol find_symbol(const struct symbol_table *t, uintptr_t addr)
{
	if (!t || addr < t->bias)
		return { nullptr, 0, 0 };
	uintptr_t a = addr - t->bias;
	for (const function_symbol &f : t->functions)
		if (a >= f.start && a - f.start < f.size)
			return { t->names.data() + f.name, a - f.start,
				 f.size };
	return { nullptr, 0, 0 };
}

/* The function's own name in a demangled one: without the return type
 * that templates carry and without the parameter list (template arguments
 * and lambdas' {...} may hold spaces and parentheses of their own). */
static const char *function_name(const char *demangled, size_t *len)
{
	static const char anonymous[] = "(anonymous namespace)";
	const char *start = demangled, *p = demangled;
	int angle = 0;
	for (; *p; p++) {
		if (strncmp(p, anonymous, sizeof(anonymous) - 1) == 0) {
			p += sizeof(anonymous) - 2;
			continue;
		}
		if (*p == '<' || *p == '{')
			angle++;
		else if ((*p == '>' || *p == '}') && angle > 0)
			angle--;
		else if (angle == 0 && *p == ' ')
			start = p + 1;
		else if (angle == 0 && *p == '(')
			break;
	}
	*len = (size_t)(p - start);
	return start;
}

/* "function+0xOFF/0xSIZE", with " [media_process]" for the module's own
 * code, as the kernel names a module's symbols; the bare address when no
 * symbol is known. */
static void describe(const struct symbol_table *t, uintptr_t addr, char *buf,
		     size_t len, bool return_address = false)
{
	/* A return address points after its call: name the call. */
	struct module_symbol loaded;
	if (module_text_symbol(return_address ? addr - 1 : addr, &loaded)) {
		if (!loaded.name)
			snprintf(buf, len, "0x%lx [%s]", (unsigned long)addr,
				 loaded.module);
		else
			snprintf(buf, len, "%s+0x%lx/0x%lx [%s]", loaded.name,
				 (unsigned long)loaded.offset +
					 (return_address ? 1 : 0),
				 (unsigned long)loaded.size, loaded.module);
		return;
	}
	struct symbol s = find_symbol(t, return_address ? addr - 1 : addr);
	if (return_address)
		s.offset++; /* the offset shown is the address's own */
	if (!s.name) {
		snprintf(buf, len, "0x%lx", (unsigned long)addr);
		return;
	}
	int status = 0;
	char *plain = abi::__cxa_demangle(s.name, nullptr, nullptr, &status);
	const char *name = status == 0 && plain ? plain : s.name;
	size_t n = 0;
	name = function_name(name, &n);
	snprintf(buf, len, "%.*s+0x%lx/0x%lx%s", (int)n, name,
		 (unsigned long)s.offset, (unsigned long)s.size,
		 in_module(addr) ? " [media_process]" : "");
	free(plain);
}

/* ---- Frames ----------------------------------------------------------- */

struct frames {
	uintptr_t ip[oops_max_frames];
	unsigned count;
	uintptr_t from_pc; /* unwinding starts recording at this frame */
	bool recording;
	uintptr_t before; /* the frame before from_pc, once recording */
	uintptr_t last;	  /* the frame last seen before recording */
};

static _Unwind_Reason_Code record_frame(struct _Unwind_Context *ctx, void *data)
{
	struct frames *f = (struct frames *)data;
	int before_insn = 0;
	uintptr_t ip = _Unwind_GetIPInfo(ctx, &before_insn);
	/* The reporter's own frames come first (and, for a fault, the
	 * signal trampoline): the frames wanted begin at from_pc. */
	if (!f->recording) {
		if (ip != f->from_pc) {
			f->last = ip;
			return _URC_NO_REASON;
		}
		f->recording = true;
		f->before = f->last;
	}
	if (f->count == oops_max_frames || ip == 0)
		return _URC_END_OF_STACK;
	f->ip[f->count] = ip;
	f->count++;
	return _URC_NO_REASON;
}

/* ---- Reports ------------------------------------------------------------ */

void report_line(const char *level, const char *fmt, ...)
{
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof(line) - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	size_t len =
		(size_t)n < sizeof(line) - 1 ? (size_t)n : sizeof(line) - 2;
	line[len++] = '\n';
	line[len] = '\0';
	for (size_t done = 0; done < len;) {
		ssize_t w = write(STDERR_FILENO, line + done, len - done);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			break;
		done += (size_t)w;
	}
	printk("%s%s", level, line);
}

void describe_address(uintptr_t addr, char *buf, size_t len,
		      bool return_address)
{
	read_program_symbols();
	describe(symbols(), addr, buf, len, return_address);
}

std::string function_name(const void *fn)
{
	char buf[256];
	describe_address((uintptr_t)fn, buf, sizeof(buf), false);
	std::string name = buf;
	size_t plus = name.find('+');
	return plus == std::string::npos ? name : name.substr(0, plus);
}

/* "[<a>] (f) from [<b>] (g)" for each frame and its caller, the first
 * exact (the faulting address) frames named as they are, the others as
 * the return addresses they are. */
/* Where a chain enters the kernel: a kit call (the system call) or the
 * loop of one of the machine's threads (the interrupt entry, a kernel
 * thread's start).  What called it is the program's, not the kernel's. */
static bool kernel_entry(const char *name)
{
	static const char *const loops[] = { "cpu_loop", "worker_loop",
					     "irq_thread_loop",
					     "kthread_create" };
	if (strncmp(name, "host_", 5) == 0)
		return true;
	for (const char *loop : loops)
		if (strstr(name, loop))
			return true;
	return false;
}

/* A frame's demangled name, or "" for the module's code and the
 * unknown. */
static std::string platform_name(const struct symbol_table *t, uintptr_t addr,
				 bool return_address)
{
	struct module_symbol loaded;
	uintptr_t a = return_address ? addr - 1 : addr;
	if (module_text_symbol(a, &loaded))
		return "";
	struct symbol s = find_symbol(t, a);
	if (!s.name)
		return "";
	int status = 0;
	char *plain = abi::__cxa_demangle(s.name, nullptr, nullptr, &status);
	std::string name = status == 0 && plain ? plain : s.name;
	free(plain);
	return name;
}

/* The function a lambda is written in ("host_ioctl" of
 * "host_ioctl::{lambda()#1}::operator()() const", or of clang's
 * "host_ioctl::$_1::operator()() const"), or "" for no lambda. */
static std::string lambda_home(const std::string &name)
{
	size_t at = name.find("::{lambda(");
	if (at == std::string::npos)
		at = name.find("::$_");
	return at == std::string::npos ? "" : name.substr(0, at);
}

/* The recorder's trace_call and the lambdas the platform runs a call in,
 * which an unoptimised build keeps as frames of their own: not the
 * kernel's code nor the driver's, and a backtrace goes past them.  A
 * lambda is skipped where trace_call or the function it is written in
 * called it. */
static bool platform_detail(const std::string &name, const std::string &caller)
{
	if (name.find("kx::trace_call<") != std::string::npos)
		return true;
	std::string home = lambda_home(name);
	return !home.empty() &&
	       (caller.find("kx::trace_call<") != std::string::npos ||
		caller == home);
}

static void print_chain(const char *level, const uintptr_t *given, unsigned n,
			unsigned exact)
{
	const struct symbol_table *table = symbols();
	char pc[256], from[256];
	uintptr_t chain[oops_max_frames + 1];
	unsigned kept = 0, kept_exact = 0;
	if (n > oops_max_frames + 1)
		n = oops_max_frames + 1;
	std::vector<std::string> names(n);
	for (unsigned i = 0; i < n; i++)
		names[i] = platform_name(table, given[i], i >= exact);
	for (unsigned i = 0; i < n; i++) {
		if (!names[i].empty() &&
		    platform_detail(names[i], i + 1 < n ? names[i + 1] : ""))
			continue;
		chain[kept++] = given[i];
		if (i < exact)
			kept_exact++;
	}
	n = kept;
	exact = kept_exact;
	for (unsigned i = 0; i + 1 < n; i++) {
		describe(table, chain[i], pc, sizeof(pc), i >= exact);
		if (kernel_entry(pc)) {
			n = i + 1;
			break;
		}
	}
	report_line(level, "Backtrace:");
	for (unsigned i = 0; i < n; i++) {
		describe(table, chain[i], pc, sizeof(pc), i >= exact);
		if (i + 1 < n) {
			describe(table, chain[i + 1], from, sizeof(from),
				 i + 1 >= exact);
			report_line(level, "[<%08lx>] (%s) from [<%08lx>] (%s)",
				    (unsigned long)chain[i], pc,
				    (unsigned long)chain[i + 1], from);
		} else {
			report_line(level, "[<%08lx>] (%s)",
				    (unsigned long)chain[i], pc);
		}
	}
}

void report_backtrace(const char *level, uintptr_t ret)
{
	read_program_symbols();
	struct frames f = {};
	f.from_pc = ret;
	_Unwind_Backtrace(record_frame, &f);
	/* The service's own frame first, where the unwinder found it: it
	 * is the one that called into the reporter. */
	uintptr_t chain[oops_max_frames + 1];
	unsigned n = 0;
	if (f.recording && f.before)
		chain[n++] = f.before;
	if (!f.recording)
		f.ip[f.count++] = ret;
	for (unsigned i = 0; i < f.count; i++)
		chain[n++] = f.ip[i];
	/* Every address here is one a call returns to. */
	print_chain(level, chain, n, 0);
}

void report_end(const char *level)
{
	report_line(level, "---[ end trace 0000000000000000 ]---");
}

static unsigned oops_code(int sig, const struct oops_regs &r, uintptr_t addr)
{
	switch (sig) {
	case SIGSEGV:
		if (addr == r.pc)
			return 0x80000005;     /* prefetch abort: translation */
		return r.write ? 0x817 : 0x17; /* data abort: translation */
	case SIGBUS:
		return r.write ? 0x801 : 0x1; /* alignment */
	default:
		return 0;
	}
}

static void report(int sig, uintptr_t addr, const struct oops_regs &r,
		   const struct frames &f, bool called_null)
{
	const struct symbol_table *table = symbols();
	char pc[256], lr[256];
	report_line(KERN_ALERT,
		    "Unable to handle kernel %s at virtual address %08lx",
		    addr < oops_first_page ? "NULL pointer dereference"
					   : "paging request",
		    (unsigned long)(uint32_t)addr);
	unsigned count = ++oopses;
	report_line(KERN_EMERG, "Internal error: Oops: %x [#%u]",
		    oops_code(sig, r, addr), count);
	char modules[256];
	modules_linked_in(modules, sizeof(modules));
	report_line(KERN_EMERG, "Modules linked in:%s", modules);
	/* A kernel that goes on after an oops says so in every later one
	 * (D: a task died in an oops). */
	if (task_now)
		report_line(KERN_EMERG, "CPU: 0    %s",
			    count > 1 ? "Tainted: G      D" : "Not tainted");
	describe(table, r.pc, pc, sizeof(pc));
	report_line(KERN_EMERG, "PC is at %s", pc);
	uintptr_t lr_addr = r.lr;
	if (!lr_addr && f.count > (called_null ? 0u : 1u))
		lr_addr = f.ip[called_null ? 0 : 1];
	describe(table, lr_addr, lr, sizeof(lr), true);
	report_line(KERN_EMERG, "LR is at %s", lr);

	/* Each frame with its caller, the faulting frame first; after a
	 * call through null, the null address is that frame.  The first
	 * frame after the interrupted one is where the unwinder began. */
	uintptr_t chain[oops_max_frames + 1];
	unsigned n = 0;
	if (called_null)
		chain[n++] = r.pc;
	for (unsigned i = 0; i < f.count; i++)
		chain[n++] = f.ip[i];
	if (task_now)
		report_line(KERN_EMERG, "Process %s (pid: %d)", task_now->name,
			    task_now->pid);
	print_chain(KERN_EMERG, chain, n, called_null ? 2 : 1);
	report_end(KERN_EMERG);
}

/* Ends the program as the signal's default action does. */
[[noreturn]] static void die_by(int sig)
{
	signal(sig, SIG_DFL);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
	raise(sig);
	_exit(128 + sig); /* not reached: the default action ends us */
}

/* What the program would have had without us: its own handler, the
 * signal ignored, or the default action.  An ignored signal that a fault
 * raised cannot be ignored (the faulting instruction would only run
 * again): the kernel forces the default action on it, and so do we. */
static void pass_on(int sig, siginfo_t *info, void *ctx)
{
	for (size_t i = 0; i < sizeof(oops_signals) / sizeof(oops_signals[0]);
	     i++) {
		if (oops_signals[i] != sig)
			continue;
		const struct sigaction &prev = oops_previous[i];
		if (prev.sa_flags & SA_SIGINFO) {
			prev.sa_sigaction(sig, info, ctx);
			return;
		}
		if (prev.sa_handler == SIG_IGN) {
			if (info->si_code <= 0)
				return;
			break;
		}
		if (prev.sa_handler != SIG_DFL) {
			prev.sa_handler(sig);
			return;
		}
	}
	die_by(sig);
}

#if OOPS_SUPPORTED
static void oops_fault(int sig, siginfo_t *info, void *ctx)
{
	/* The interrupted code's errno, whatever the unwinding and the
	 * handler passed on to do to it. */
	errno_kept keep;
	/* Sent by kill or raise: no fault of anyone's code. */
	if (info->si_code <= 0) {
		pass_on(sig, info, ctx);
		return;
	}
	ucontext_t *uc = (ucontext_t *)ctx;
	/* The registers as the fault left them, for a fault that is not
	 * ours: the next handler sees them unchanged. */
	mcontext_t saved = uc->uc_mcontext;
	struct oops_regs r;
	regs_of(uc, &r);
	uintptr_t addr = (uintptr_t)info->si_addr;

	bool called_null = sig == SIGSEGV && r.pc < oops_first_page;
	if (called_null)
		return_to_caller(uc);
	struct oops_regs start;
	regs_of(uc, &start);

	struct frames f = {};
	f.from_pc = start.pc;
	_Unwind_Backtrace(record_frame, &f);
	if (!f.recording) /* the unwinder did not get past the trampoline */
		f.ip[f.count++] = start.pc;

	bool ours = in_module(r.pc);
	for (unsigned i = 0; i < f.count && !ours; i++)
		ours = in_module(f.ip[i]);
	if (!ours) {
		uc->uc_mcontext = saved;
		pass_on(sig, info, ctx);
		return;
	}
	/* One report at a time: a second thread faulting meanwhile waits
	 * for the end that the first one's report brings to the whole
	 * program, or, where the first ends its task alone, for its turn. */
	static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
	while (reporting.test_and_set()) {
		if (!task_now)
			for (;;)
				pause();
		sched_yield();
	}
	report(sig, addr, r, f, called_null);
	struct oops_task *task = task_now;
	if (!task)
		die_by(sig);
	task_now = nullptr;
	reporting.clear();
	siglongjmp(*task->resume, 1);
}
#endif

void oops_install()
{
	read_program_symbols();
#if OOPS_SUPPORTED
	static bool installed;
	static std::mutex lock;
	std::lock_guard<std::mutex> hold(lock);
	if (installed)
		return;
	installed = true;
	struct sigaction sa = {};
	sa.sa_sigaction = oops_fault;
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&sa.sa_mask);
	for (size_t i = 0; i < sizeof(oops_signals) / sizeof(oops_signals[0]);
	     i++)
		sigaction(oops_signals[i], &sa, &oops_previous[i]);
#endif
}

/* Before main, so that a driver calling the module's time base before it
 * loads the module gets a report too. */
[[maybe_unused]] static const bool oops_installed_at_start =
	(oops_install(), true);

} /* namespace kx */

void dump_stack(void)
{
	kx::errno_kept keep;
	kx::report_backtrace(KERN_WARNING,
			     (uintptr_t)__builtin_return_address(0));
}
