/* Timers: a function called with its data when jiffies reaches the
 * timer's expiry, in softirq context on the machine's own thread.  A
 * timer whose expiry has passed runs at the next tick. */
#ifndef PLATFORM_LINUX_TIMER_H
#define PLATFORM_LINUX_TIMER_H

#include "linux/jiffies.h"
#include "linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct timer_list {
	/* Non-null while the timer is pending: the machine's entry for it. */
	void *entry;
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
	const char *name; /* where it was initialised */
};

#define TIMER_INITIALIZER(_function, _expires, _data)              \
	{                                                          \
		NULL, (_expires), (_function), (_data), #_function \
	}
#define DEFINE_TIMER(_name, _function, _expires, _data) \
	struct timer_list _name = TIMER_INITIALIZER(_function, _expires, _data)

void init_timer_key(struct timer_list *timer, const char *name);
#define init_timer(timer) init_timer_key((timer), #timer)

static inline void setup_timer(struct timer_list *timer,
			       void (*function)(unsigned long),
			       unsigned long data)
{
	init_timer(timer);
	timer->function = function;
	timer->data = data;
}

static inline int timer_pending(const struct timer_list *timer)
{
	return __atomic_load_n(&timer->entry, __ATOMIC_ACQUIRE) != NULL;
}

/* Arms a timer that is not pending, at timer->expires. */
void add_timer(struct timer_list *timer);
/* (Re)arms it at expires: 1 when it was pending, 0 when not. */
int mod_timer(struct timer_list *timer, unsigned long expires);
/* Disarms it: 1 when it was pending, 0 when not.  The function may be
 * running on the machine's thread still. */
int del_timer(struct timer_list *timer);
/* Disarms it and waits until its function is not running anywhere. */
int del_timer_sync(struct timer_list *timer);
#define try_to_del_timer_sync(t) del_timer(t)

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_TIMER_H */
