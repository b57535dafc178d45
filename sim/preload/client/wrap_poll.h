/* What the other wrappers tell the waiting calls' own (wrap_poll.cpp). */
#ifndef SIM_PRELOAD_WRAP_POLL_H
#define SIM_PRELOAD_WRAP_POLL_H

namespace wrap_poll
{

/* The program closes fd: the sockets standing in for a node of that
 * number in an epoll set, or for the nodes of a set of that number, go.
 * One load when the program has put no node in any set. */
void closing(int fd);

} /* namespace wrap_poll */

#endif /* SIM_PRELOAD_WRAP_POLL_H */
