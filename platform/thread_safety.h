/*
 * Lock rules the compiler checks: Clang's thread-safety analysis
 * (-Wthread-safety).  A member GUARDED_BY(lock) may only be touched with
 * lock held; a function that REQUIRES(lock) may only be called so; the
 * names of such helpers end in _locked.  Other compilers see nothing.
 *
 * The analysis matches locks by how they are written: a helper takes the
 * state it works on as a parameter and names the lock through it
 * (REQUIRES(ms.lock)), so that every caller's lock matches.
 *
 * Usable from C and C++.
 */
#ifndef PLATFORM_THREAD_SAFETY_H
#define PLATFORM_THREAD_SAFETY_H

#if defined(__clang__)
#define KX_TSA(x) __attribute__((x))
#else
#define KX_TSA(x)
#endif

#define CAPABILITY(x) KX_TSA(capability(x))
#define SCOPED_CAPABILITY KX_TSA(scoped_lockable)
#define GUARDED_BY(x) KX_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) KX_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KX_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KX_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KX_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KX_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KX_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KX_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KX_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) KX_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KX_TSA(no_thread_safety_analysis)

#ifdef __cplusplus
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kx
{

/* std::mutex with the capability attribute, so that members can be
 * GUARDED_BY it. */
class CAPABILITY("mutex") host_mutex
{
public:
	void lock() ACQUIRE() { m_.lock(); }
	void unlock() RELEASE() { m_.unlock(); }
	bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
	/* For condition variables, which need the std::mutex itself. */
	std::mutex &native() { return m_; }

private:
	std::mutex m_;
};

/* A scope that holds a host_mutex. */
class SCOPED_CAPABILITY host_lock
{
public:
	explicit host_lock(host_mutex &m) ACQUIRE(m) : m_(m) { m_.lock(); }
	~host_lock() RELEASE() { m_.unlock(); }
	host_lock(const host_lock &) = delete;
	host_lock &operator=(const host_lock &) = delete;
	/* Waits on cv with the lock given up meanwhile, as
	 * std::condition_variable::wait does.  pred runs with the lock
	 * held, but the analysis cannot see that inside a lambda: a pred
	 * that reads guarded members is marked NO_THREAD_SAFETY_ANALYSIS. */
	template <class Pred> void wait(std::condition_variable &cv, Pred pred)
	{
		std::unique_lock<std::mutex> u(m_.native(), std::adopt_lock);
		cv.wait(u, pred);
		u.release();
	}
	/* Waits on cv for at most d, the lock given up meanwhile; the
	 * caller checks again what it waits for. */
	template <class Rep, class Period>
	void wait_for(std::condition_variable &cv,
		      const std::chrono::duration<Rep, Period> &d)
	{
		std::unique_lock<std::mutex> u(m_.native(), std::adopt_lock);
		cv.wait_for(u, d);
		u.release();
	}

private:
	host_mutex &m_;
};

} /* namespace kx */
#endif

#endif /* PLATFORM_THREAD_SAFETY_H */
