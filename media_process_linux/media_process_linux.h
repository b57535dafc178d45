/* The device front end's own interface between its sources. */
#ifndef MEDIA_PROCESS_LINUX_H
#define MEDIA_PROCESS_LINUX_H

#define MEDIA_PROC_NAME "driver/media_process"

/* Creates the status file; a failure is logged and start goes on. */
void media_proc_init(void);
/* Removes the status file; nothing to do when it was never created. */
void media_proc_exit(void);

#endif /* MEDIA_PROCESS_LINUX_H */
