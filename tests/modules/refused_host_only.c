/* Includes a kernel header the platform does not have but the system's
 * user-space headers do: the build must stop there instead of compiling
 * against the system's definitions. */
#include <linux/input.h>
#include <linux/module.h>

MODULE_LICENSE("GPL");
