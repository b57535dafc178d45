/* The simulator's handle on the reference drivers' channels. */
#include "drivers/ref_driver.h"

#include <algorithm>

#include "drivers/registry.h"
#include "media_host.h"

namespace ref
{

// Null while no trace is set; traced() then only hands the result back.
static trace_fn trace_hook;

const char *entry_name(enum entry e)
{
	static const char *const names[ENTRY_COUNT] = { "bind", "unbind",
							"getbind", "bind_aux" };
	return e < ENTRY_COUNT ? names[e] : "?";
}

const std::vector<struct chan *> &channels()
{
	// Built on the first call only, so the drivers' setup runs once and later callers share the
	// same channel objects and their state.
	static const std::vector<struct chan *> all = [] {
		std::vector<struct chan *> v;
		vpu_driver_channels(v);
		enc_driver_channels(v);
		vou_driver_channels(v);
		aux_driver_channels(v);
		return v;
	}();
	return all;
}

struct chan *find(std::string_view name)
{
	for (struct chan *c : channels())
		if (name == c->name)
			return c;
	return nullptr;
}

struct chan *owner_of(const void *table)
{
	if (!table)
		return nullptr;
	for (struct chan *c : channels())
		if (c->table == table)
			return c;
	return nullptr;
}

std::string module_of(const void *table)
{
	if (!table || owner_of(table))
		return "";
	/* The loaded module whose data holds the table, by the loader's
	 * name for it. */
	char name[64];
	// The result is the name's full length, or negative when no module holds the address. A length
	// of 63 fits with its terminator; at 64 or more the name is fetched again into a buffer of
	// that length plus one.
	int n = host_module_of(table, name, sizeof(name));
	if (n < 0)
		return "";
	if ((size_t)n < sizeof(name))
		return name;
	std::string longer((size_t)n + 1, '\0');
	n = host_module_of(table, &longer[0], longer.size());
	// The second lookup may answer differently: a failure gives "", and a longer name is cut to
	// what the buffer holds.
	longer.resize(n < 0 ? 0 : std::min((size_t)n, longer.size() - 1));
	return longer;
}

bool table_alive(const void *table)
{
	// Null is not alive; a reference driver's table is, registered or not.
	return owner_of(table) || !module_of(table).empty();
}

std::string table_name(const void *table)
{
	if (!table)
		return "null";
	if (const struct chan *c = owner_of(table))
		return c->name;
	std::string module = module_of(table);
	return module.empty() ? "?" : module;
}

bool has_entry(const struct chan &c, enum entry e)
{
	return e < ENTRY_COUNT && (c.source || e != ENTRY_BIND_AUX);
}

int32_t attach(struct chan &c, uint32_t width, uint32_t height)
{
	int32_t ret = c.probe(&c, width, height);
	// A refused registration leaves the flags and the last size as they were.
	if (ret == 0) {
		c.registered = true;
		c.forgotten = false;
		c.size = { width, height };
	}
	return ret;
}

int32_t detach(struct chan &c)
{
	int32_t ret = c.remove(&c);
	if (ret == 0) {
		c.registered = false;
		c.forgotten = false;
	}
	return ret;
}

bool stands_back(const struct chan &c, std::string *holder)
{
	const void *table = registered_table(c.source, c.id);
	// Neither an empty slot nor the channel's own table makes it stand back; *holder is then left
	// untouched.
	if (!table || table == c.table)
		return false;
	if (holder) {
		*holder = module_of(table);
		if (holder->empty())
			*holder = "another driver";
	}
	return true;
}

void refresh()
{
	for (struct chan *c : channels()) {
		const void *table = registered_table(c->source, c->id);
		/* Cleared by an open, the id is free and the channel waits
		 * to register again; otherwise its table is there or it is
		 * registered no more. */
		if (c->registered && !c->forgotten && table != c->table)
			c->registered = false;
		const media_dst_ops **peer_dst = &c->feeds;
		const media_src_ops **peer_src = &c->takes;
		// The peer's unbind is not called, since its code went with its module.
		if (*peer_dst && !table_alive(*peer_dst))
			*peer_dst = nullptr;
		if (*peer_src && !table_alive(*peer_src))
			*peer_src = nullptr;
	}
}

void reset()
{
	// Only the channels' own records change here; nothing is unregistered from the module.
	for (struct chan *c : channels()) {
		c->feeds = nullptr;
		c->takes = nullptr;
		for (int32_t &r : c->refuse)
			r = 0;
		c->registered = false;
		c->forgotten = false;
		c->size = { 0, 0 };
	}
}

void set_trace(trace_fn fn)
{
	// True only when tracing starts or stops: null to f registers the tracepoints, f to g changes
	// nothing, g to null unregisters them. Swapping hooks therefore never registers them twice.
	if (!trace_hook != !fn)
		trace_module_calls(fn != nullptr);
	trace_hook = fn;
}

std::string call_text(const struct chan &c, const char *entry,
		      const void *table, const void *other)
{
	std::string text =
		std::string(c.name) + "." + entry + "(" + table_name(table);
	// A null second table is left out, not printed as "null", which suits the one-table entries
	// unbind and getbind.
	if (other)
		text += ", " + table_name(other);
	return text + ")";
}

int32_t traced(const std::string &call, int32_t ret)
{
	if (trace_hook)
		trace_hook(call, ret);
	return ret;
}

} /* namespace ref */
