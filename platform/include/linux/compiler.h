/* Compiler annotations the module uses. */
#ifndef PLATFORM_LINUX_COMPILER_H
#define PLATFORM_LINUX_COMPILER_H

/* One whole load or store that the compiler neither repeats, splits nor
 * merges: for data that other contexts change without a lock, read once
 * into a local and used from there. */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)

#endif /* PLATFORM_LINUX_COMPILER_H */
