/* Includes the C library's <stdio.h>, which a module's build cannot
 * reach. */
#include <linux/module.h>
#include <stdio.h>

MODULE_LICENSE("GPL");
