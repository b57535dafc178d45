/* fcntl's asynchronous notice on a node, which its driver keeps
 * (wrap_fasync.cpp). */
#ifndef SIM_PRELOAD_WRAP_FASYNC_H
#define SIM_PRELOAD_WRAP_FASYNC_H

#include <sys/stat.h>

namespace wrap_fasync
{

/* F_SETFL, F_SETOWN and F_SETSIG on the node fd (of stat st): true with
 * the call's result in *r; false for other commands. */
bool set(int fd, const struct stat &st, int cmd, long arg, int *r);

/* O_ASYNC when the node's file has it, else 0 (for F_GETFL). */
int flag(const struct stat &st);

} /* namespace wrap_fasync */

#endif /* SIM_PRELOAD_WRAP_FASYNC_H */
