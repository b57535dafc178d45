/* Jiffies: the tick count of the machine's clock, HZ ticks a second.
 * HZ is 100, the ARM default of the 3.0 series (CONFIG_HZ=100).  The count
 * starts five minutes before it wraps, as the kernel's does, so that a
 * comparison that is not wrap-safe shows early. */
#ifndef PLATFORM_LINUX_JIFFIES_H
#define PLATFORM_LINUX_JIFFIES_H

#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HZ 100
#define MSEC_PER_SEC 1000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))

/* Written by the machine's clock only. */
extern unsigned long volatile jiffies;
u64 get_jiffies_64(void);

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_in_range(a, b, c) (time_after_eq(a, b) && time_before_eq(a, c))
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)

#define MAX_JIFFY_OFFSET ((((long)(~0UL >> 1)) >> 1) - 1)

/* A part of a jiffy counts as a whole one: a delay is never shorter than
 * asked. */
unsigned long msecs_to_jiffies(const unsigned int m);
unsigned long usecs_to_jiffies(const unsigned int u);
unsigned int jiffies_to_msecs(const unsigned long j);
unsigned int jiffies_to_usecs(const unsigned long j);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_JIFFIES_H */
