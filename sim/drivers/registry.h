/*
 * What media_process's channel tables hold, read from the module's own
 * data as a debugger reads a loaded module's: the simulator's way to see
 * which driver a channel id is registered by, the reference driver's or a
 * loaded module's.  No driver needs this; the module offers drivers no such
 * query.
 */
#ifndef SIM_REGISTRY_H
#define SIM_REGISTRY_H

#include "media_process.h"

namespace ref
{

/* The table registered for the id, or null: a source id (0x100..0x103)
 * when source is set, else a destination id. */
const void *registered_table(bool source, media_chan_id id);

} /* namespace ref */

#endif /* SIM_REGISTRY_H */
