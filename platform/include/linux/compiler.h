/* Compiler annotations the module uses. */
#ifndef PLATFORM_LINUX_COMPILER_H
#define PLATFORM_LINUX_COMPILER_H

/* One whole load or store that the compiler neither repeats, splits nor
 * merges: for data that other contexts change without a lock, read once
 * into a local and used from there. */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)

/* Branch hints: the compiler lays the likely path out straight. */
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define noinline __attribute__((__noinline__))
#define __maybe_unused __attribute__((unused))
#define __used __attribute__((used))
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define __noreturn __attribute__((noreturn))
#define __must_check __attribute__((warn_unused_result))
#define __deprecated __attribute__((deprecated))
#define __weak __attribute__((weak))
/* Nothing the compiler may move across: it forgets what it knew of
 * memory. */
#define barrier() __asm__ __volatile__("" : : : "memory")
#define ACCESS_ONCE(x) (*(volatile __typeof__(x) *)&(x))

/* Lock annotations: what the kernel's checker reads from them, Clang's
 * thread-safety analysis reads here.  A function that returns with the
 * lock taken says __acquires(lock), one that returns with it released
 * __releases(lock), one called with it held __must_hold(lock); a lock's
 * type is marked __lock_capability.  Other compilers see nothing. */
#if defined(__clang__)
#define __lock_capability(what) __attribute__((capability(what)))
#define __acquires(x) __attribute__((acquire_capability(x)))
#define __releases(x) __attribute__((release_capability(x)))
#define __must_hold(x) __attribute__((requires_capability(x)))
#else
#define __lock_capability(what)
#define __acquires(x)
#define __releases(x)
#define __must_hold(x)
#endif

#endif /* PLATFORM_LINUX_COMPILER_H */
