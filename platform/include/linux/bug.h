/* Assertions a driver makes of itself: BUG_ON for a state it cannot go on
 * from (reported as an oops, which ends the calling program), WARN_ON for
 * one it can (reported with a backtrace, once for WARN_ON_ONCE), and
 * BUILD_BUG_ON for what the compiler can check. */
#ifndef PLATFORM_LINUX_BUG_H
#define PLATFORM_LINUX_BUG_H

#include "linux/compiler.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "kernel BUG at FILE:LINE!" and the oops of a store to address 0. */
void __bug(const char *file, int line) __attribute__((noreturn));
/* "------------[ cut here ]------------", "WARNING: at FILE:LINE
 * caller()", the modules, the format's text for the latter, and the
 * backtrace. */
void warn_slowpath_null(const char *file, int line);
void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#define BUG() __bug(__FILE__, __LINE__)
#define BUG_ON(condition)                \
	do {                             \
		if (unlikely(condition)) \
			BUG();           \
	} while (0)

/* Each WARN gives the condition's truth, so that it can stand in an if. */
#define WARN_ON(condition)                                      \
	__extension__({                                         \
		int __ret_warn_on = !!(condition);              \
		if (unlikely(__ret_warn_on))                    \
			warn_slowpath_null(__FILE__, __LINE__); \
		unlikely(__ret_warn_on);                        \
	})

#define WARN(condition, ...)                                                \
	__extension__({                                                     \
		int __ret_warn_on = !!(condition);                          \
		if (unlikely(__ret_warn_on))                                \
			warn_slowpath_fmt(__FILE__, __LINE__, __VA_ARGS__); \
		unlikely(__ret_warn_on);                                    \
	})

#define WARN_ON_ONCE(condition)                                 \
	__extension__({                                         \
		static bool __warned;                           \
		int __ret_warn_once = !!(condition);            \
		if (unlikely(__ret_warn_once) && !__warned) {   \
			__warned = true;                        \
			warn_slowpath_null(__FILE__, __LINE__); \
		}                                               \
		unlikely(__ret_warn_once);                      \
	})

#define WARN_ONCE(condition, ...)                                           \
	__extension__({                                                     \
		static bool __warned;                                       \
		int __ret_warn_once = !!(condition);                        \
		if (unlikely(__ret_warn_once) && !__warned) {               \
			__warned = true;                                    \
			warn_slowpath_fmt(__FILE__, __LINE__, __VA_ARGS__); \
		}                                                           \
		unlikely(__ret_warn_once);                                  \
	})

/* A compile-time check: a negative array size where condition holds. */
#define BUILD_BUG_ON_ZERO(e) (sizeof(char[1 - 2 * !!(e)]) - 1)
#define BUILD_BUG_ON(condition) ((void)BUILD_BUG_ON_ZERO(condition))

#endif /* PLATFORM_LINUX_BUG_H */
