/* Marks for a module's start and stop functions and their data.  The
 * kernel frees a module's init code once its init has run; the workstation
 * keeps it, so the marks only say what the code is for. */
#ifndef PLATFORM_LINUX_INIT_H
#define PLATFORM_LINUX_INIT_H

#ifndef __cplusplus
/* C only: the C++ library names its own variables so. */
#define __init
#define __exit
#define __initdata
#define __exitdata
#define __initconst
#endif

#endif /* PLATFORM_LINUX_INIT_H */
