/*
 * Signals and deaths of the programs whose calls the machine runs.
 *
 * A program's call runs on one of the machine's threads, as the
 * program's task.  While it waits in a driver, the program may be sent a
 * signal, which its thread tells the machine of over the call's own
 * connection (OP_SIGNAL), or be killed, which closes the connection.
 * Either way the call's task gets the signal pending (SIGKILL for a
 * death), and the driver's interruptible wait returns.
 *
 * The connection is read by the call's thread while the call copies the
 * program's memory, and by the watcher's thread while the call sleeps;
 * the two take turns with the call's reading lock, and whichever reads
 * an OP_SIGNAL takes it as the signal.  The watcher hears of a call only
 * once its task first goes to sleep, so that a call that does not sleep
 * costs nothing here.  The signals end with the call: the thread's next
 * call, another program's, finds none pending.
 */
#ifndef SIM_PRELOAD_CALL_SIGNALS_H
#define SIM_PRELOAD_CALL_SIGNALS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace call_signals
{

/* A connection's calls, one at a time. */
struct call {
	explicit call(int sock);
	const int sock;
	uint64_t id = 0;
	/* Held by whoever reads sock during a call. */
	std::mutex reading;
	/* Guarded by reading: */
	bool running = false; /* a call is being run */
	bool watched = false; /* the watcher listens on sock */
	pid_t tid = 0;	      /* the task that runs it */
};

/* The watcher's thread; false when it cannot run. */
bool start();

/* The calling thread runs c's call from now until end. */
void begin(const std::shared_ptr<call> &c);
void end(const std::shared_ptr<call> &c);

/* The call's task goes to sleep (on the calling thread, from the kit's
 * sleep watch): the watcher listens from now on. */
void on_sleep();

/* Around an exchange of the call's thread with its program (a copy of
 * its memory): the watcher reads nothing meanwhile. */
class exchange
{
public:
	exchange();
	~exchange();
	exchange(const exchange &) = delete;
	exchange &operator=(const exchange &) = delete;
};

/* The program's next packet in an exchange of the calling thread's call,
 * its OP_SIGNAL packets taken as signals on the way (wire::recv_packet's
 * results). */
ssize_t recv_in_call(int sock, void *buf, size_t cap);

/* An OP_SIGNAL packet that came with no call running: nothing to do. */
bool is_signal(const void *packet, size_t len);

} /* namespace call_signals */

#endif /* SIM_PRELOAD_CALL_SIGNALS_H */
