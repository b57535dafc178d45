/*
 * The machine's --log file: a thread of its own follows the kernel log by
 * sequence number and writes each completed line to the file, so that a
 * slow file never delays a printk.  When the file falls behind the log's
 * ring, the file says how many lines it lost.
 */
#ifndef SIM_PRELOAD_MACHINE_LOG_FOLLOWER_H
#define SIM_PRELOAD_MACHINE_LOG_FOLLOWER_H

namespace log_follower
{

/* From now on, each line completed goes to fd, which the follower owns.
 * One follower at a time, for the log's one watcher. */
void start(int fd);
/* Writes what is left, then ends the thread and closes the file; nothing
 * when none was started. */
void stop();

} /* namespace log_follower */

#endif /* SIM_PRELOAD_MACHINE_LOG_FOLLOWER_H */
