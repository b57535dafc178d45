/*
 * Oops reports, and the console the kernel's other reports (warnings,
 * the lock checks' findings) are written to: standard error and the
 * kernel log, line by line, with backtraces named from the program's own
 * symbols.
 */
#ifndef PLATFORM_KERNEL_OOPS_H
#define PLATFORM_KERNEL_OOPS_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kx
{

/* Puts the oops report in place for faults in the module's code, and reads
 * the program's symbols that reports name functions by; once per program,
 * before main and at every load.  A handler that the host program puts in
 * place after it stays in place. */
void oops_install();

/* The task a thread makes a call for, where the host serves the calls
 * of other processes: an oops in the call names that task, marks the
 * kernel tainted and ends the call alone (the handler returns to resume
 * by siglongjmp; what the call held stays held), as a kernel ends the
 * task that oopsed and goes on.  Without one, an oops ends the program. */
struct oops_task {
	int pid;
	char name[16]; /* as the task's comm */
	sigjmp_buf *resume;
};
/* The calling thread's task from now on, or none (null). */
void oops_run_for(struct oops_task *task);
/* Whether an oops was reported and the program went on. */
bool oops_tainted();

/* One line of a report, to standard error and, behind level, to the
 * kernel log. */
void report_line(const char *level, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
/* "function+0xOFF/0xSIZE [media_process]", or the bare address; a
 * return address is named by the call before it. */
void describe_address(uintptr_t addr, char *buf, size_t len,
		      bool return_address);
/* A function's name alone ("exchip_start_next"), or its address. */
std::string function_name(const void *fn);
/* "Backtrace:" and the calling thread's frames, beginning with the frame
 * of the kernel service that was called from ret (the address its caller
 * resumes at). */
void report_backtrace(const char *level, uintptr_t ret);
/* The line that ends a report. */
void report_end(const char *level);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_OOPS_H */
