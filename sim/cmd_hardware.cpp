/* Hardware: platform devices declared as a board file would, their
 * registers peeked and poked, the memory ranges as /proc/iomem lists
 * them, and register models loaded from shared objects. */
#include <cstdio>
#include <dlfcn.h>

#include "commands.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

/* "vpe.0" is vpe with id 0; "vpe" alone has id -1. */
void split_device(const std::string &word, std::string *name, int *id)
{
	// The last dot is the one that counts, so "a.b.3" gives "a.b" and id 3. A tail that is empty
	// or not all digits belongs to the name: "vpe." and "vpe.x" stay whole, with id -1.
	size_t dot = word.rfind('.');
	if (dot != std::string::npos && dot + 1 < word.size() &&
	    word.find_first_not_of("0123456789", dot + 1) ==
		    std::string::npos) {
		*name = word.substr(0, dot);
		*id = (int)parse_u32(word.substr(dot + 1));
		// An id above 2147483647 turns negative in the cast; 4294967295 would become -1 and read
		// as no id at all.
		if (*id < 0)
			throw input_error(quote_token(word) +
					  ": the id is out of range");
		return;
	}
	*name = word;
	*id = -1;
}

/* "ADDR+SIZE" or "ADDR+SIZE:NAME"; "N" or "N:NAME". */
std::string take_name(std::string *value)
{
	// Cuts at the first colon and shortens the caller's value in place: "0x1000+0x20:regs" returns
	// "regs" and leaves "0x1000+0x20". No colon and nothing after the colon both return an empty
	// name.
	size_t colon = value->find(':');
	if (colon == std::string::npos)
		return "";
	std::string name = value->substr(colon + 1);
	value->resize(colon);
	return name;
}

// The word "remove" is tested first, so it cannot be declared as a device name. Both forms report
// the host's answer as a result, while bad arguments throw before the host is called.
void cmd_device(session &s, const args &a)
{
	if (a[0] == "remove") {
		if (a.size() != 2)
			throw input_error("give the device to remove");
		std::string name;
		int id;
		split_device(a[1], &name, &id);
		s.result("remove " + a[1] + " = " +
			 result_text(host_device_remove(name.c_str(), id)));
		return;
	}
	// Zeroed so that both resource counts start at 0 and whatever is not filled in below stays
	// zero or null.
	struct host_device d = {};
	std::string name;
	split_device(a[0], &name, &d.id);
	/* The names the declaration points at live until it is made. */
	std::vector<std::string> names;
	// The resources keep c_str() pointers into this vector, and a reallocation would move short
	// strings and leave those pointers dangling. Each argument adds one entry, even an empty one,
	// and the limits below allow HOST_DEVICE_RESOURCES of each kind, so the reserved room suffices
	// for any declaration that reaches the host.
	names.reserve(2 * HOST_DEVICE_RESOURCES);
	std::string shown;
	for (size_t i = 1; i < a.size(); i++) {
		std::string value;
		bool mem = a[i].rfind("mem=", 0) == 0;
		bool irq = a[i].rfind("irq=", 0) == 0;
		if (!mem && !irq)
			throw input_error(
				quote_token(a[i]) +
				" is neither mem=ADDR+SIZE nor irq=N");
		// Both prefixes are four characters long.
		value = a[i].substr(4);
		names.push_back(take_name(&value));
		const char *res_name =
			names.back().empty() ? nullptr : names.back().c_str();
		if (mem) {
			size_t plus = value.find('+');
			if (plus == std::string::npos)
				throw input_error(quote_token(a[i]) +
						  ": give mem=ADDR+SIZE");
			// Tested before the slot is written, since the index would otherwise run past the
			// array.
			if (d.mem_count == HOST_DEVICE_RESOURCES)
				throw input_error("at most 4 memory resources");
			d.mem[d.mem_count++] = {
				parse_u32(value.substr(0, plus)),
				parse_u32(value.substr(plus + 1)), res_name,
				nullptr, nullptr
			};
		} else {
			if (d.irq_count == HOST_DEVICE_RESOURCES)
				throw input_error("at most 4 interrupt lines");
			d.irq[d.irq_count++] = { parse_u32(value), res_name };
		}
	}
	// Points at the local name without its id, which stays alive until the function returns.
	d.name = name.c_str();
	int rc = host_device_add(&d);
	char driver[64] = "";
	// The driver is looked up by the whole word, such as "vpe.0", and only after a successful add;
	// otherwise the suffix stays empty.
	if (rc == 0 &&
	    host_device_driver(a[0].c_str(), driver, sizeof(driver)) > 0)
		shown = " (probed by " + std::string(driver) + ")";
	s.result("device " + a[0] + " = " + result_text(rc) + shown);
}

// Widths are in bytes, not bits: "w" and "2" are the same, and "16" is refused.
unsigned parse_width(const std::string &word)
{
	if (word == "b" || word == "1")
		return 1;
	if (word == "w" || word == "2")
		return 2;
	if (word == "l" || word == "4")
		return 4;
	throw input_error(quote_token(word) + " is not a width: b, w or l");
}

std::string value_text(uint32_t v, unsigned width)
{
	char buf[16];
	// Two hex digits for each byte: 0x1f at width 2 prints as 0x001f. The widest text, at width 4,
	// is ten characters and the null.
	snprintf(buf, sizeof(buf), "0x%0*x", (int)width * 2, (unsigned)v);
	return buf;
}

void cmd_peek(session &s, const args &a)
{
	uint32_t addr = parse_u32(a[0]);
	unsigned width = a.size() > 1 ? parse_width(a[1]) : 4;
	uint32_t v = 0;
	int rc = host_reg_peek(addr, width, &v);
	s.result("peek " + hex32(addr) + " = " +
		 (rc ? result_text(rc) : value_text(v, width)));
}

void cmd_poke(session &s, const args &a)
{
	uint32_t addr = parse_u32(a[0]);
	uint32_t v = parse_u32(a[1]);
	unsigned width = a.size() > 2 ? parse_width(a[2]) : 4;
	// The test for width 4 comes first because shifting a 32-bit value by 32 is undefined. At
	// width 1, 0xff >> 8 is 0 and passes, while 0x1ff >> 8 is 1 and is refused.
	if (width < 4 && v >> (8 * width))
		throw input_error(quote_token(a[1]) + " does not fit in " +
				  std::to_string(width) + " bytes");
	s.result("poke " + hex32(addr) + " " + value_text(v, width) + " = " +
		 result_text(host_reg_poke(addr, width, v)));
}

void cmd_iomem(session &s, const args &)
{
	// The first call only measures; the second fills a buffer with one byte more for the ending
	// null, which the resize then cuts off.
	int n = host_iomem(nullptr, 0);
	std::string text((size_t)n + 1, '\0');
	host_iomem(text.data(), text.size());
	text.resize((size_t)n);
	if (text.empty())
		s.result("(no memory ranges)");
	size_t at = 0;
	while (at < text.size()) {
		size_t nl = text.find('\n', at);
		s.result(text.substr(at, nl - at));
		at = nl + 1;
	}
}

/* A model's shared object: struct host_reg_model media_host_model, and
 * optionally void *media_host_model_open(const char *arg) for its state.
 * Kept open for the program's life: a block may hold its functions. */
void cmd_model(session &s, const args &a)
{
	// Parsed before the object is opened, so a bad number throws with no handle held.
	unsigned resource = a.size() > 2 ? parse_u32(a[2]) : 0;
	// RTLD_NOW makes an unresolved symbol fail here rather than at a later call into the model.
	// RTLD_LOCAL keeps each object's symbols to itself, so several models can define the same
	// names. A file name without a slash is looked up on the library search path, not in the
	// current folder.
	void *handle = dlopen(a[1].c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle)
		throw input_error(dlerror());
	auto *model = (const struct host_reg_model *)dlsym(handle,
							   "media_host_model");
	if (!model) {
		// Closing is possible here because nothing from the object has been called or handed on
		// yet.
		dlclose(handle);
		throw input_error(a[1] + " has no media_host_model");
	}
	using open_fn = void *(*)(const char *);
	auto open = (open_fn)dlsym(handle, "media_host_model_open");
	// An object without the open function gets a null state; one that has it receives an empty
	// string, not null, when ARG is left out.
	void *ctx = open ? open(a.size() > 3 ? a[3].c_str() : "") : nullptr;
	int rc = host_reg_model_set(a[0].c_str(), resource, model, ctx);
	s.result("model " + a[0] + " " + std::to_string(resource) + " = " +
		 result_text(rc));
}

} /* namespace */

const command_family &hardware_commands()
{
	static const command_family f = {
		"Hardware",
		{
			{ "device", "",
			  "device NAME[.ID] [mem=ADDR+SIZE[:NAME]]... "
			  "[irq=N[:NAME]]... | remove NAME[.ID]",
			  "declare a platform device (a matching driver "
			  "probes it)",
			  1, 9, cmd_device,
			  "Example: device vpe.0 mem=0xe0100000+0x1000 "
			  "irq=40\nA name or range already taken gives "
			  "-17 EEXIST or -16 EBUSY." },
			{ "peek", "", "peek ADDR [b|w|l]",
			  "read a device register's plain memory", 1, 2,
			  cmd_peek },
			{ "poke", "", "poke ADDR VALUE [b|w|l]",
			  "write a device register's plain memory", 2, 3,
			  cmd_poke },
			{ "iomem", "", "iomem",
			  "the memory ranges, as /proc/iomem lists them", 0, 0,
			  cmd_iomem },
			{ "model", "", "model DEVICE FILE.so [RESOURCE [ARG]]",
			  "give a device's registers a model from a shared "
			  "object",
			  2, 4, cmd_model,
			  "The object defines struct host_reg_model "
			  "media_host_model (media_host.h),\nand may define "
			  "void *media_host_model_open(const char *ARG) for "
			  "its state." },
		},
	};
	return f;
}

} /* namespace sim */
