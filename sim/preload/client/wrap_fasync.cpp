/*
 * Asynchronous notice on the machine's files.  O_ASYNC is the driver's
 * business: F_SETFL's change of it goes to the driver's fasync (and not to
 * the pipe or socket that carries the file, whose own SIGIO would mean
 * nothing), F_GETFL shows it as the driver's file has it, and F_SETOWN and
 * F_SETSIG name to the machine the process and the signal that the
 * driver's kill_fasync sends.  They are set on the descriptor too, so that
 * F_GETOWN and F_GETSIG answer as the system does.
 */
#include "wrap_fasync.h"

#include <cerrno>
#include <fcntl.h>

#include "client.h"
#include "real_libc.h"

using namespace preload;

namespace
{

int64_t ask(const struct stat &st, uint32_t op, int64_t value, uint32_t cmd)
{
	int none = -1;
	return client::watch_call(op, (uint64_t)st.st_dev, (uint64_t)st.st_ino,
				  (uint64_t)value, cmd, 0, &none);
}

} /* namespace */

namespace wrap_fasync
{

bool set(int fd, const struct stat &st, int cmd, long arg, int *r)
{
	switch (cmd) {
	case F_SETFL:
		if (ask(st, wire::OP_FASYNC, (arg & O_ASYNC) ? 1 : 0, 0) < 0) {
			*r = -1;
			return true;
		}
		*r = REAL(fcntl)(fd, F_SETFL, arg & ~(long)O_ASYNC);
		return true;
	case F_SETOWN:
	case F_SETSIG:
		*r = REAL(fcntl)(fd, cmd, arg);
		if (*r == 0 &&
		    ask(st, wire::OP_FOWN, arg, cmd == F_SETSIG ? 1 : 0) < 0)
			*r = -1;
		return true;
	default:
		return false;
	}
}

int flag(const struct stat &st)
{
	int saved = errno;
	int64_t on = ask(st, wire::OP_FASYNC, -1, 0);
	errno = saved;
	return on > 0 ? O_ASYNC : 0;
}

} /* namespace wrap_fasync */
