/*
 * The machine's timeline: events recorded as a trace that the common
 * trace viewers open (the trace-event JSON format).
 *
 * Internal to the platform layer: not installed.  The host kit starts and
 * stops a recording (host_trace_start, host_trace_stop); the services
 * record through the calls below, each a line at the place it marks.
 *
 * Cost.  Every call first loads trace_enabled (relaxed): when no
 * recording runs that is the whole cost, one predictable branch.  When
 * one runs, an event goes into the calling thread's own ring (a fixed
 * number of fixed-size records, under a lock only the writer thread also
 * takes, and only to copy the ring out), and a writer thread drains the
 * rings into the file: a traced call never waits for the file.  A ring
 * that fills before the writer empties it drops its oldest event; the
 * file says how many each thread lost.
 *
 * Names, categories and argument names are static strings (literals):
 * only their addresses are kept until the writer formats them.  Texts
 * (a log line, a path) are copied, cut to trace_text_max bytes.
 *
 * Hooking a service:
 *
 *   complete event around a call:
 *     long r = kx::trace_call("irq", "handler", "line", irq, "", 0,
 *                             [&] { return handler(irq, dev); });
 *   or by hand:  kx::trace_slice slice;  ...
 *                slice.end("irq", "handler", args);
 *   a moment:    kx::trace_instant("timer", "armed", { "expires", e });
 *   a value:     kx::trace_counter("pts", "register", v);
 *   an arrow between two threads' events (a wake-up and the sleeper's
 *   return): kx::trace_flow_start("wait", "wake", id) where it starts
 *   (id from trace_flow_id()),
 *   kx::trace_flow_end("wait", "wake", id) where it lands, the same id.
 *
 * Tracks: every event lands on the track of the thread that recorded it,
 * unless the call names a track (trace_counter's track, trace_*_on's
 * track name): then it lands on a track of that name of its own, as a
 * hardware model's registers do.
 */
#ifndef PLATFORM_KERNEL_TRACE_H
#define PLATFORM_KERNEL_TRACE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kx
{

extern std::atomic<bool> trace_enabled;

#ifdef MEDIA_TRACE_OFF
constexpr bool trace_on()
{
	return false;
}
#else
inline bool trace_on()
{
	return __builtin_expect(trace_enabled.load(std::memory_order_relaxed),
				0);
}
#endif

/* A named integer argument of an event; a null name is no argument. */
struct trace_arg {
	const char *name = nullptr;
	long long value = 0;
};

constexpr unsigned trace_args_max = 4;
constexpr size_t trace_text_max = 120;

struct trace_args {
	trace_arg a[trace_args_max] = {};
};

/* The trace's clock in nanoseconds.  It follows the steady clock from the
 * recording's start, or, while the kit's time of day is fixed, it runs
 * from the fixed time and moves one microsecond at each reading, so that
 * a scripted run's trace is the same at every run. */
uint64_t trace_now();

/* A complete event from start (a trace_now reading) to now. */
void trace_complete(const char *cat, const char *name, uint64_t start,
		    const trace_args &args, const char *text = nullptr);
/* A moment on the thread's track; text, if any, is its "text" argument. */
void trace_instant(const char *cat, const char *name,
		   const trace_args &args = {}, const char *text = nullptr);
/* A moment on the track named track (the string is copied). */
void trace_instant_on(const char *track, const char *cat, const char *name,
		      const trace_args &args = {});
/* A counter track's new value. */
void trace_counter(const char *cat, const char *name, long long value);
/* The PTS counter's register reads value: on the "pts counter" track
 * when it moved since the track's last value.  A set records it where it
 * happens; the writer samples the register besides, for a counter that
 * runs. */
void trace_pts_counter(uint32_t value);
/* The two ends of an arrow from one event to another (ids matched). */
void trace_flow_start(const char *cat, const char *name, uint64_t id);
void trace_flow_end(const char *cat, const char *name, uint64_t id);

/* A new id for an arrow's two ends, unique in the process. */
uint64_t trace_flow_id();

/* A slice made by hand: it starts where it is made (when a recording
 * runs) and ends at end(), so that a hook needs no branch of its own. */
class trace_slice
{
public:
	explicit trace_slice(bool wanted = true)
	    : on_(wanted && trace_on()), start_(on_ ? trace_now() : 0)
	{
	}
	bool on() const { return on_; }
	void end(const char *cat, const char *name, const trace_args &args = {},
		 const char *text = nullptr) const
	{
		if (on_)
			trace_complete(cat, name, start_, args, text);
	}

private:
	bool on_;
	uint64_t start_;
};

/* Runs f as a complete event with up to two arguments and its result. */
template <typename F>
auto trace_call(const char *cat, const char *name, const char *a0, long long v0,
		const char *a1, long long v1, F &&f)
{
	if (!trace_on())
		return f();
	uint64_t start = trace_now();
	auto r = f();
	trace_args args;
	args.a[0] = { a0, v0 };
	args.a[1] = { a1, v1 };
	args.a[2] = { "result", (long long)r };
	trace_complete(cat, name, start, args);
	return r;
}

/* The same for a call with no result. */
template <typename F>
void trace_call_void(const char *cat, const char *name, const char *a0,
		     long long v0, F &&f)
{
	if (!trace_on()) {
		f();
		return;
	}
	uint64_t start = trace_now();
	f();
	trace_args args;
	args.a[0] = { a0, v0 };
	trace_complete(cat, name, start, args);
}

/* The calling thread serves a program's call from now on (pid, its
 * command): its events go on that program's own track, named by both,
 * until a call with pid 0. */
void trace_as_process(long pid, const char *comm);

/* Starts a recording into path: 0, -16 when one runs, or -errno when the
 * file cannot be made. */
int trace_start(const char *path);
/* Ends it: the rings drained, the file closed.  0, or -2 when none runs,
 * or -5 when the file could not be written whole. */
int trace_stop();
/* Events each thread's ring holds (from the next start on; 0 restores
 * the default).  For tests of a ring's overflow. */
void trace_ring_size(unsigned events);

/* The kit's time of day was fixed at sec, usec, or follows the real
 * clock again: the trace's clock does the same. */
void trace_time_fixed(long sec, long usec);
void trace_time_real();

} /* namespace kx */

#endif /* PLATFORM_KERNEL_TRACE_H */
