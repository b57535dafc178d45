/* Delays: msleep sleeps (not while a spinlock is held), udelay and mdelay
 * wait busily, as the kernel's do. */
#ifndef PLATFORM_LINUX_DELAY_H
#define PLATFORM_LINUX_DELAY_H

#ifdef __cplusplus
extern "C" {
#endif

void msleep(unsigned int msecs);
/* The milliseconds left when a signal ended the sleep early, else 0. */
unsigned long msleep_interruptible(unsigned int msecs);
void udelay(unsigned long usecs);
void ndelay(unsigned long nsecs);

static inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		udelay(1000);
}

static inline void ssleep(unsigned int seconds)
{
	msleep(seconds * 1000);
}

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_DELAY_H */
