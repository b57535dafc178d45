/*
 * errno as the caller left it.  The kit's calls and the kernel services
 * give their results as values, as the kernel does: the system calls they
 * make on the way (a futex wait that finds the word changed, a copy that
 * meets a bad page) must not show through the caller's errno.
 */
#ifndef PLATFORM_ERRNO_KEPT_H
#define PLATFORM_ERRNO_KEPT_H

#include <cerrno>

namespace kx
{

/* Saves errno when made and puts it back when the scope ends. */
class errno_kept
{
public:
	errno_kept() : saved_(errno) {}
	~errno_kept() { errno = saved_; }
	errno_kept(const errno_kept &) = delete;
	errno_kept &operator=(const errno_kept &) = delete;

private:
	int saved_;
};

} /* namespace kx */

#endif /* PLATFORM_ERRNO_KEPT_H */
