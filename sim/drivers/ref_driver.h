/*
 * The reference drivers: a VPU driver with four source channels, an
 * encoder driver with eight destination channels, a VOU driver and an
 * auxiliary-destination driver.  They do with media_process what a driver
 * of the chip's media blocks does: register one operation table per
 * channel with its picture size, keep the bindings the module asks for,
 * report them through getbind and drop them on unbind.
 *
 * This header is the simulator's handle on them: every channel as a
 * ref::chan whatever its driver, so that the simulator can register,
 * refuse and list channels by name.  A driver of its own needs none of it;
 * read vpu_driver.cpp and dst_driver.cpp for what a driver does.
 */
#ifndef SIM_REF_DRIVER_H
#define SIM_REF_DRIVER_H

#include <string>
#include <string_view>
#include <vector>

#include "media_process.h"

namespace ref
{

/* The entries that can be told to refuse.  A destination has no bind_aux;
 * its reserved entry is never called, so it cannot refuse either. */
enum entry {
	ENTRY_BIND,
	ENTRY_UNBIND,
	ENTRY_GETBIND,
	ENTRY_BIND_AUX,
	ENTRY_COUNT
};

const char *entry_name(enum entry e);

struct chan {
	const char *name;   /* "vpu0", "enc3", "vou", "aux" */
	const char *driver; /* "vpu", "enc", "vou", "aux" */
	media_chan_id id;
	bool source;
	media_pic_size default_size;

	/* Registers the channel's table with the module, or withdraws it:
	 * the driver's own code, through the exported functions. */
	int32_t (*probe)(struct chan *c, uint32_t width, uint32_t height);
	int32_t (*remove)(struct chan *c);
	const void *table; /* the channel's operation table */

	/* The binding, as the channel's driver keeps it. */
	const media_dst_ops *feeds; /* a source: the destination it feeds */
	const media_src_ops *takes; /* a destination: the source it takes */

	/* Non-zero: the entry returns this instead of doing its work. */
	int32_t refuse[ENTRY_COUNT];

	/* What the simulator knows besides the driver. */
	bool registered;
	media_pic_size size; /* as last registered */
	bool forgotten;	     /* an open of the control device cleared it */
};

/* Every channel, in the order vpu0..vpu3, enc0..enc7, vou, aux. */
const std::vector<chan *> &channels();
/* A channel by name; null for none. */
chan *find(std::string_view name);
/* The channel whose table this is; null for none. */
chan *owner_of(const void *table);
/* A table's name for a trace: the channel's name, "null", the name of the
 * loaded module whose table it is, or "?". */
std::string table_name(const void *table);
/* The loaded module that holds a table outside the reference drivers,
 * by the loader's name for it; "" for a reference driver's table, or an
 * address that no loaded module holds (the module is gone). */
std::string module_of(const void *table);
/* Whether the code of a table outside the reference drivers can still be
 * called: its module is loaded. */
bool table_alive(const void *table);
/* Whether the entry exists on the channel (bind_aux only on sources). */
bool has_entry(const chan &c, enum entry e);

/* Registers the channel at the given size, or withdraws it, through its
 * driver; the module's result. */
int32_t attach(chan &c, uint32_t width, uint32_t height);
int32_t detach(chan &c);

/* A loaded module that registers a channel's id takes it: the reference
 * driver stands back from that id and neither registers nor unregisters
 * it, until the module's table leaves the module's registry.  True when
 * the channel stands back now, with the module's name in *holder. */
bool stands_back(const chan &c, std::string *holder);
/* The channels' flags brought in line with the module's tables: a
 * channel whose id another driver registered since, or which a module
 * unregistered, is no longer registered; bindings to tables of modules
 * that are gone are dropped.  Run before the flags are read. */
void refresh();

/* Every channel back to its first state: not registered, no binding, no
 * refusal. */
void reset();

/* Each entry of the drivers reports its call here as it returns, e.g.
 * "enc0.bind(vpu0, enc0)" and its result. */
using trace_fn = void (*)(const std::string &call, int32_t ret);
void set_trace(trace_fn fn);
/* media_process's calls into tables outside the reference drivers, a
 * loaded module's, reported the same way while a trace is set. */
void trace_module_calls(bool on);

/* For the drivers' entries: "vpu0.bind(vpu0, enc0)" from the channel, the
 * entry and its table arguments; then the report of the call, which gives
 * back the entry's result. */
std::string call_text(const chan &c, const char *entry, const void *table,
		      const void *other = nullptr);
int32_t traced(const std::string &call, int32_t ret);

/* The drivers' own channel lists (each driver file defines its own). */
void vpu_driver_channels(std::vector<chan *> &out);
void enc_driver_channels(std::vector<chan *> &out);
void vou_driver_channels(std::vector<chan *> &out);
void aux_driver_channels(std::vector<chan *> &out);

} /* namespace ref */

#endif /* SIM_REF_DRIVER_H */
