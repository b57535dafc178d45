/*
 * A mutex of the thread library's own, with the capability attribute:
 * for code that every program may load (the preload library), which
 * needs the C library alone and no C++ run time.  host_mutex is the one
 * everything else uses.
 */
#ifndef PLATFORM_PLAIN_MUTEX_H
#define PLATFORM_PLAIN_MUTEX_H

#include <pthread.h>

#include "platform/thread_safety.h"

namespace kx
{

class CAPABILITY("mutex") plain_mutex
{
public:
	void lock() ACQUIRE() { pthread_mutex_lock(&m_); }
	void unlock() RELEASE() { pthread_mutex_unlock(&m_); }

private:
	pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};

/* A scope that holds a plain_mutex. */
class SCOPED_CAPABILITY plain_lock
{
public:
	explicit plain_lock(plain_mutex &m) ACQUIRE(m) : m_(m) { m_.lock(); }
	~plain_lock() RELEASE() { m_.unlock(); }
	plain_lock(const plain_lock &) = delete;
	plain_lock &operator=(const plain_lock &) = delete;

private:
	plain_mutex &m_;
};

} /* namespace kx */

#endif /* PLATFORM_PLAIN_MUTEX_H */
