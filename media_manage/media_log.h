/* Diagnostics: a prefix naming the writing function and the line of the
 * logging call, then the message, as two log calls. */
#ifndef MEDIA_LOG_H
#define MEDIA_LOG_H

#include <linux/printk.h>

#define MEDIA_LOG(level, fmt, ...)                           \
	do {                                                 \
		printk(level "%s %d: ", __func__, __LINE__); \
		printk(fmt __VA_OPT__(, ) __VA_ARGS__);      \
	} while (0)

#define MEDIA_DEBUG(...) MEDIA_LOG(KERN_DEBUG, __VA_ARGS__)
#define MEDIA_NOTICE(...) MEDIA_LOG(KERN_NOTICE, __VA_ARGS__)
#define MEDIA_ERROR(...) MEDIA_LOG(KERN_ERR, __VA_ARGS__)

#endif /* MEDIA_LOG_H */
