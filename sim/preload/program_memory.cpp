/* The program's records, copied with the kernel's checks. */
#include "program_memory.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace preload
{

namespace
{

/* 1 copied, 0 a bad address, -1 the kernel does not copy for us. */
int vm_copy(void *to, const void *from, size_t n, bool into_program)
{
	// The local side is the library's buffer and the remote side is the program's record, so the
	// kernel checks the program's address in either direction.
	struct iovec local = { into_program ? const_cast<void *>(from) : to,
			       n };
	struct iovec remote = { into_program ? to : const_cast<void *>(from),
				n };
	int saved = errno;
	ssize_t done =
		into_program
			? process_vm_writev(getpid(), &local, 1, &remote, 1, 0)
			: process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
	if (done == (ssize_t)n) {
		errno = saved;
		return 1;
	}
	// A short count is treated like EFAULT: 60 bytes done of 144 returns 0, and those 60 stay in
	// the destination.
	if (done >= 0 || errno == EFAULT) {
		errno = EFAULT;
		return 0;
	}
	errno = saved;
	return -1;
}

bool copy(void *to, const void *from, size_t n, bool into_program)
{
	if (n == 0)
		return true;
	int r = vm_copy(to, from, n, into_program);
	// Only -1, the kernel refusing the call, leads here; a bad address gives 0 and is not tried
	// again.
	if (r < 0)
		memcpy(to, from, n);
	return r != 0;
}

} /* namespace */

bool copy_from_program(void *to, const void *from, size_t n)
{
	return copy(to, from, n, false);
}

bool copy_to_program(void *to, const void *from, size_t n)
{
	return copy(to, from, n, true);
}

} /* namespace preload */
