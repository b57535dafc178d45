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

/* A device driver's probe and remove, and their data: kept as long as
 * the driver, since devices may come and go (the kernel's hot-plug
 * build), so a remove is always there to name. */
#define __devinit
#define __devexit
#define __devinitdata
#define __devinitconst
#define __devexitdata
#define __devexit_p(x) x

#endif /* PLATFORM_LINUX_INIT_H */
