/*
 * Bindings on the timeline: a counter track per destination channel,
 * whose value is the source it is bound to (0 for none), followed from
 * the control device's commands as the kit passes them on.
 *
 * Internal to the host kit: not installed.
 */
#ifndef PLATFORM_HOST_TRACE_BINDINGS_H
#define PLATFORM_HOST_TRACE_BINDINGS_H

namespace kx
{

/* A command of the control device returned result: a bind, an unbind or
 * a query that succeeded moves the tracks it names.  arg is the caller's
 * record, read back as the module read it. */
void trace_binding_command(unsigned cmd, unsigned long arg, long result);
/* The control device was opened: its open clears every channel table, so
 * every binding known ends. */
void trace_bindings_cleared();

} /* namespace kx */

#endif /* PLATFORM_HOST_TRACE_BINDINGS_H */
