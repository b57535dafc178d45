/*
 * What media_process_run tells the preload library through the
 * environment.  The library reads these before PROGRAM's main and takes
 * them out again, so that a program PROGRAM starts sees the environment
 * it would have had without the launcher.
 */
#ifndef SIM_PRELOAD_ENV_H
#define SIM_PRELOAD_ENV_H

/* The setup scripts, in order: ..._SETUP_0, ..._SETUP_1, ... */
#define PRELOAD_ENV_SETUP "MEDIA_PROCESS_RUN_SETUP_"
/* The script run after each open of the control device. */
#define PRELOAD_ENV_ON_OPEN "MEDIA_PROCESS_RUN_ON_OPEN"
/* The file each kernel log line is appended to. */
#define PRELOAD_ENV_LOG "MEDIA_PROCESS_RUN_LOG"
/* LD_PRELOAD as it was before the launcher put the library first; unset
 * when there was none. */
#define PRELOAD_ENV_PREVIOUS "MEDIA_PROCESS_RUN_LD_PRELOAD"

#define PRELOAD_LIBRARY_NAME "libmedia_process_preload.so"

#endif /* SIM_PRELOAD_ENV_H */
