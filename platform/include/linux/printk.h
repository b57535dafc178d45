/* The kernel log. */
#ifndef PLATFORM_LINUX_PRINTK_H
#define PLATFORM_LINUX_PRINTK_H

#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the formatted text to the log.  A call that starts with a level
 * marker begins a line of that level; a call without a closing newline is
 * continued by the next.  Returns the bytes formatted. */
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_PRINTK_H */
