/* The filter and the test for what it needs. */
#include "seccomp_filter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace seccomp_filter
{

/* The filter is built for a 64-bit x86 launcher, which serves 64-bit
 * and 32-bit x86 programs; elsewhere the system is taken to offer none. */
#if defined(__x86_64__)

namespace
{

long seccomp(unsigned op, unsigned flags, void *arg)
{
	return syscall(SYS_seccomp, op, flags, arg);
}

/* The calls of each instruction set, by number. */
struct numbered {
	int nr;
	call what;
};

const numbered x86_64_calls[] = {
	{ SYS_open, OPEN },	      { SYS_openat, OPENAT },
	{ SYS_openat2, OPENAT2 },     { SYS_creat, CREAT },
	{ SYS_stat, STAT },	      { SYS_lstat, LSTAT },
	{ SYS_fstat, FSTAT },	      { SYS_newfstatat, FSTATAT },
	{ SYS_statx, STATX },	      { SYS_access, ACCESS },
	{ SYS_faccessat, FACCESSAT }, { SYS_faccessat2, FACCESSAT2 },
	{ SYS_ioctl, IOCTL },	      { SYS_lseek, LSEEK },
	{ SYS_pread64, PREAD },	      { SYS_pwrite64, PWRITE },
	{ SYS_getxattr, GETXATTR },   { SYS_lgetxattr, LGETXATTR },
	{ SYS_listxattr, LISTXATTR }, { SYS_llistxattr, LLISTXATTR },
};

/* 32-bit x86's numbers (its unistd_32.h), which this program's own
 * headers do not name. */
const numbered i386_calls[] = {
	{ 5, OPEN },	    { 295, OPENAT },	 { 437, OPENAT2 },
	{ 8, CREAT },	    { 195, STAT64 },	 { 196, LSTAT64 },
	{ 197, FSTAT64 },   { 300, FSTATAT64 },	 { 383, STATX },
	{ 33, ACCESS },	    { 307, FACCESSAT },	 { 439, FACCESSAT2 },
	{ 54, IOCTL },	    { 229, GETXATTR },	 { 230, LGETXATTR },
	{ 232, LISTXATTR }, { 233, LLISTXATTR }, { 19, LSEEK32 },
	{ 140, LLSEEK },    { 180, PREAD32 },	 { 181, PWRITE32 },
};

sock_filter statement(uint16_t code, uint32_t k)
{
	return sock_filter{ code, 0, 0, k };
}

sock_filter jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf)
{
	return sock_filter{ code, jt, jf, k };
}

/* The program, every jump forward: the instruction set, then for each
 * its calls (ioctl to the test of its command, the others to notify),
 * then allow; ioctl's test of its command's type; notify. */
std::vector<sock_filter> program()
{
	const size_t n64 = sizeof(x86_64_calls) / sizeof(x86_64_calls[0]);
	const size_t n32 = sizeof(i386_calls) / sizeof(i386_calls[0]);
	const size_t block64 = 3, block32 = block64 + 3 + n64;
	const size_t allow = block32 + 1 + n32, ioctl_at = allow + 1,
		     allow_ioctl = ioctl_at + 3, notify = allow_ioctl + 1;
	std::vector<sock_filter> p;
	auto to = [&](size_t target) {
		return (uint8_t)(target - p.size() - 1);
	};
	auto calls = [&](const numbered *list, size_t count) {
		for (size_t i = 0; i < count; i++)
			p.push_back(jump(
				BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)list[i].nr,
				to(list[i].what == IOCTL ? ioctl_at : notify),
				0));
	};
	p.push_back(statement(BPF_LD | BPF_W | BPF_ABS,
			      offsetof(seccomp_data, arch)));
	p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64,
			 to(block64), 0));
	p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386,
			 to(block32), to(allow)));
	/* block64 */
	p.push_back(statement(BPF_LD | BPF_W | BPF_ABS,
			      offsetof(seccomp_data, nr)));
	/* The x32 calls: none of the machine's programs use them. */
	p.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, to(allow), 0));
	calls(x86_64_calls, n64);
	p.push_back(
		statement(BPF_JMP | BPF_JA, (uint32_t)(allow - p.size() - 1)));
	/* block32 */
	p.push_back(statement(BPF_LD | BPF_W | BPF_ABS,
			      offsetof(seccomp_data, nr)));
	calls(i386_calls, n32);
	p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	/* The command's low word (little-endian), its type byte. */
	p.push_back(statement(BPF_LD | BPF_W | BPF_ABS,
			      offsetof(seccomp_data, args[1])));
	p.push_back(statement(BPF_ALU | BPF_AND | BPF_K, 0xff00));
	p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 'T' << 8, to(allow_ioctl),
			 to(notify)));
	p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
	return p;
}

} /* namespace */

call classify(uint32_t arch, int nr)
{
	const numbered *list = arch == AUDIT_ARCH_X86_64 ? x86_64_calls
			       : arch == AUDIT_ARCH_I386 ? i386_calls
							 : nullptr;
	size_t count = arch == AUDIT_ARCH_X86_64
			       ? sizeof(x86_64_calls) / sizeof(x86_64_calls[0])
			       : sizeof(i386_calls) / sizeof(i386_calls[0]);
	for (size_t i = 0; list && i < count; i++)
		if (list[i].nr == nr)
			return list[i].what;
	return OTHER;
}

bool available()
{
	uint32_t action = SECCOMP_RET_USER_NOTIF;
	if (seccomp(SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
		return false;
	/* The answer with a descriptor (SECCOMP_ADDFD_FLAG_SEND) came
	 * with 5.14. */
	struct utsname u;
	unsigned major = 0, minor = 0;
	if (uname(&u) != 0 || sscanf(u.release, "%u.%u", &major, &minor) != 2)
		return false;
	if (major < 5 || (major == 5 && minor < 14))
		return false;
	/* A listener is refused in some containers: try one in a child. */
	pid_t pid = fork();
	if (pid < 0)
		return false;
	if (pid == 0) {
		int fd = install();
		_exit(fd >= 0 ? 0 : 1);
	}
	int status;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return false;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int install()
{
	std::vector<sock_filter> p = program();
	sock_fprog prog = { (unsigned short)p.size(), p.data() };
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return -1;
	return (int)seccomp(SECCOMP_SET_MODE_FILTER,
			    SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
}

#else

call classify(uint32_t, int)
{
	return OTHER;
}

bool available()
{
	return false;
}

int install()
{
	errno = ENOSYS;
	return -1;
}

#endif

} /* namespace seccomp_filter */
