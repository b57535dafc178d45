/*
 * Tracepoints: a named place in a module's code where probes that another
 * part of the system registered are called with the place's arguments.
 *
 *   in a header:   DECLARE_TRACE(chan_call,
 *                                TP_PROTO(const char *entry, int ret),
 *                                TP_ARGS(entry, ret));
 *   in one file:   DEFINE_TRACE(chan_call);
 *   at the place:  trace_chan_call("bind", ret);
 *   a probe:       void probe(void *data, const char *entry, int ret);
 *                  register_trace_chan_call(probe, data);
 *
 * While no probe is registered under its name, a tracepoint costs one
 * load and one predictable branch on its static key.  Probes are held by
 * name, so they may be registered before the module that holds the place
 * is loaded and stay registered while it comes and goes.  A tracepoint
 * starts armed: its first pass asks the platform for the probes of its
 * name, and from then on its key says whether there are any.
 *
 * The functions a declaration makes are marked unused: a file that only
 * registers a probe, or only fires, uses one of them.
 *
 * A probe is registered as a plain function pointer, void (*)(void), since
 * C forbids turning a function pointer into void *.
 */
#ifndef PLATFORM_LINUX_TRACEPOINT_H
#define PLATFORM_LINUX_TRACEPOINT_H

#include "linux/compiler.h"
#include "linux/jump_label.h"
#include "linux/types.h"

struct tracepoint_func {
	void (*func)(void);
	void *data;
};

struct tracepoint {
	const char *name;
	struct jump_label_key key;
	/* The probes, ended by a null func; null for none.  Published whole:
	 * a caller reads one array from start to end. */
	const struct tracepoint_func *funcs;
	int attached; /* the platform has joined it to its name's probes */
	struct tracepoint *next; /* the platform's list of those joined */
};

#ifdef __cplusplus
extern "C" {
#endif

/* -EEXIST for a probe already registered with the same data, -EINVAL for
 * a null name or probe, -ENOMEM. */
int tracepoint_probe_register(const char *name, void (*probe)(void),
			      void *data);
/* -ENOENT for a probe not registered under the name with the data. */
int tracepoint_probe_unregister(const char *name, void (*probe)(void),
				void *data);
/* The probes of a tracepoint whose key is on; joins it to its name's
 * probes at its first pass. */
const struct tracepoint_func *tracepoint_funcs(struct tracepoint *tp);

#ifdef __cplusplus
}
#endif

#define PARAMS(...) __VA_ARGS__
#define TP_PROTO(...) __VA_ARGS__
#define TP_ARGS(...) __VA_ARGS__

#define __DO_TRACE(tp, proto, args)                                           \
	do {                                                                  \
		const struct tracepoint_func *it_func_ptr;                    \
		void *__data;                                                 \
		it_func_ptr = tracepoint_funcs(tp);                           \
		if (it_func_ptr) {                                            \
			do {                                                  \
				__data = it_func_ptr->data;                   \
				((void (*)(proto))(it_func_ptr->func))(args); \
			} while ((++it_func_ptr)->func);                      \
		}                                                             \
	} while (0)

#define __DECLARE_TRACE(name, proto, args, data_proto, data_args)              \
	extern struct tracepoint __tracepoint_##name;                          \
	static inline __maybe_unused void trace_##name(proto)                  \
	{                                                                      \
		if (static_branch(&__tracepoint_##name.key))                   \
			__DO_TRACE(&__tracepoint_##name, TP_PROTO(data_proto), \
				   TP_ARGS(data_args));                        \
	}                                                                      \
	static inline __maybe_unused int register_trace_##name(                \
		void (*probe)(data_proto), void *data)                         \
	{                                                                      \
		return tracepoint_probe_register(#name, (void (*)(void))probe, \
						 data);                        \
	}                                                                      \
	static inline __maybe_unused int unregister_trace_##name(              \
		void (*probe)(data_proto), void *data)                         \
	{                                                                      \
		return tracepoint_probe_unregister(                            \
			#name, (void (*)(void))probe, data);                   \
	}                                                                      \
	extern struct tracepoint __tracepoint_##name

/* Ends in a declaration, so that the use's own semicolon ends it. */
#define DECLARE_TRACE(name, proto, args)                   \
	__DECLARE_TRACE(name, PARAMS(proto), PARAMS(args), \
			PARAMS(void *__data, proto), PARAMS(__data, args))

/* Armed (key 1) until its first pass: see above. */
#define DEFINE_TRACE(name)                               \
	struct tracepoint __tracepoint_##name = {        \
		#name, { ATOMIC_INIT(1) }, NULL, 0, NULL \
	}

#endif /* PLATFORM_LINUX_TRACEPOINT_H */
