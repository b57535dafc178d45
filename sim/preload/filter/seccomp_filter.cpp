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

namespace
{

long seccomp(unsigned op, unsigned flags, void *arg)
{
	return syscall(SYS_seccomp, op, flags, arg);
}

/* The calls the supervisor is asked about, besides ioctl. */
const unsigned asked[] = {
	SYS_open,  SYS_openat, SYS_openat2,   SYS_creat,
	SYS_stat,  SYS_lstat,  SYS_fstat,     SYS_newfstatat,
	SYS_statx, SYS_access, SYS_faccessat, SYS_faccessat2,
};

sock_filter statement(uint16_t code, uint32_t k)
{
	return sock_filter{ code, 0, 0, k };
}

sock_filter jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf)
{
	return sock_filter{ code, jt, jf, k };
}

std::vector<sock_filter> program()
{
	const size_t n = sizeof(asked) / sizeof(asked[0]);
	std::vector<sock_filter> p;
	/* Layout (every jump goes forward): [0] arch, [1] its test, [2]
	 * nr, [3] the x32 test, [4] the ioctl test, [5, 5 + n) the calls,
	 * allow, then ioctl's test of its command, allow, and notify. */
	const size_t allow = 5 + n, ioctl_at = allow + 1,
		     allow_ioctl = ioctl_at + 3, notify = allow_ioctl + 1;
	auto to = [&](size_t target) {
		return (uint8_t)(target - p.size() - 1);
	};
	p.push_back(statement(BPF_LD | BPF_W | BPF_ABS,
			      offsetof(seccomp_data, arch)));
	p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0,
			 to(allow)));
	p.push_back(statement(BPF_LD | BPF_W | BPF_ABS,
			      offsetof(seccomp_data, nr)));
	/* The x32 calls: none of the machine's programs use them. */
	p.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, to(allow), 0));
	p.push_back(
		jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, to(ioctl_at), 0));
	for (unsigned nr : asked)
		p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nr, to(notify), 0));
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

bool available()
{
#if defined(__x86_64__)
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
#else
	return false;
#endif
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

} /* namespace seccomp_filter */
