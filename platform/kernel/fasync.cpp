/*
 * Asynchronous notice: a driver's list of the files that asked for it
 * (O_ASYNC), and the signal its owner gets when the driver says
 * something happened (kill_fasync).  Every list is guarded by one lock,
 * as the kernel's fasync_lock guards the adding and removing; a list is
 * walked under it too, which the kernel does under RCU, so that an
 * interrupt handler sees a whole list.
 */
#include <csignal>
#include <new>
#include <sys/types.h>

#include "linux/errno.h"
#include "linux/fs.h"
#include "platform/plain_mutex.h"

namespace
{

/* The kernel's FASYNC_MAGIC: an entry that is not one is found out. */
const int fasync_magic = 0x4601;

kx::plain_mutex &fasync_lock()
{
	static kx::plain_mutex *m = new kx::plain_mutex();
	return *m;
}

} /* namespace */

extern "C" int fasync_helper(int fd, struct file *filp, int on,
			     struct fasync_struct **fapp)
{
	kx::plain_lock hold(fasync_lock());
	struct fasync_struct **at = fapp;
	while (*at && (*at)->fa_file != filp)
		at = &(*at)->fa_next;
	int changed = 0;
	if (on && *at) {
		(*at)->fa_fd = fd;
	} else if (on) {
		auto *fa = new (std::nothrow) fasync_struct;
		if (!fa)
			return -ENOMEM;
		*fa = { fasync_magic, fd, *fapp, filp };
		*fapp = fa;
		changed = 1;
	} else if (*at) {
		struct fasync_struct *fa = *at;
		*at = fa->fa_next;
		delete fa;
		changed = 1;
	}
	if (on)
		__atomic_fetch_or(&filp->f_flags, (unsigned)FASYNC,
				  __ATOMIC_RELAXED);
	else
		__atomic_fetch_and(&filp->f_flags, ~(unsigned)FASYNC,
				   __ATOMIC_RELAXED);
	return changed;
}

extern "C" void kill_fasync(struct fasync_struct **fp, int sig, int band)
{
	(void)band; /* a plain kill carries no band */
	if (!fp || !__atomic_load_n(fp, __ATOMIC_ACQUIRE))
		return;
	kx::plain_lock hold(fasync_lock());
	for (struct fasync_struct *fa = *fp; fa; fa = fa->fa_next) {
		if (fa->magic != fasync_magic)
			break;
		struct fown_struct *owner = &fa->fa_file->f_owner;
		int pid = __atomic_load_n(&owner->pid, __ATOMIC_RELAXED);
		int signum = __atomic_load_n(&owner->signum, __ATOMIC_RELAXED);
		if (pid != 0)
			kill((pid_t)pid, signum ? signum : sig);
	}
}
