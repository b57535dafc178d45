/* The reference drivers: registering, refusing, listing, the graph. */
#include <cerrno>
#include <cstring>
#include <fstream>

#include "commands.h"
#include "dot.h"
#include "drivers/ref_driver.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

/* Whether the word reads as a number (it is then always a channel). */
bool is_number(const std::string &word)
{
	// The exception is the answer: a word that parse_u32 rejects with input_error is not a number,
	// and its value is not needed here.
	try {
		parse_u32(word);
		return true;
	} catch (const input_error &) {
		return false;
	}
}

/* A channel by id alone: the ids of VPU and encoder channels 0 to 3 are
 * the same number, so those need the driver's name. */
ref::chan *channel_by_id(const std::string &word)
{
	uint32_t id = parse_u32(word);
	std::vector<ref::chan *> found;
	for (ref::chan *c : ref::channels())
		if (c->id == id)
			found.push_back(c);
	// The id must match exactly one channel; a shared id is refused rather than settled by list
	// order.
	if (found.size() == 1)
		return found[0];
	// For 0x100, the id of both vpu0 and enc0, the message offers the driver's name followed by
	// the id, a form that take_channels accepts.
	if (found.size() > 1)
		throw input_error(quote_token(word) + " is " + found[0]->name +
				  " or " + found[1]->name + ": give " +
				  found[0]->driver + " " + word + " or " +
				  found[1]->driver + " " + word);
	throw input_error(quote_token(word) + " is no channel's id");
}

/* The channels that the first words name: a channel (vpu0, or its id
 * 0x105), a driver's channels (vpu), one of them by number or id (vpu 0,
 * enc 0x105), or all.  The words taken are removed from a.  After a
 * driver's name a number is always its channel, never a size. */
std::vector<ref::chan *> take_channels(args &a)
{
	// A copy, not a reference: the word is still compared and quoted after a.erase has removed it
	// from the list.
	const std::string word = a.empty() ? "" : a[0];
	std::vector<ref::chan *> out;
	if (is_number(word)) {
		out.push_back(channel_by_id(word));
		a.erase(a.begin());
		return out;
	}
	// One pass serves all three kinds of name: a channel's own name matches one entry, a driver's
	// name its whole group, and all matches everything, in the order of ref::channels().
	for (ref::chan *c : ref::channels())
		if (word == "all" || word == c->name || word == c->driver)
			out.push_back(c);
	if (out.empty())
		throw input_error(quote_token(word) +
				  " is not a channel (vpu0..vpu3, enc0..enc7, "
				  "vou, aux, or an id), a driver (vpu, enc) "
				  "or all");
	a.erase(a.begin());
	// A number is looked for only after a driver's name. After vpu0 or all, the next word stays in
	// a for the caller, which may read it as a size or an entry.
	if (word == "all" || word != out[0]->driver || a.empty() ||
	    !is_number(a[0]))
		return out;
	uint32_t n = parse_u32(a[0]);
	// The number may be the id itself or its distance from the driver's first channel: with enc0
	// at 0x100, both enc 5 and enc 0x105 give the channel whose id is 0x105. This needs the
	// driver's lowest id to come first in the list.
	for (ref::chan *c : out)
		if (n == c->id || n == c->id - out[0]->id) {
			a.erase(a.begin());
			return { c };
		}
	throw input_error(quote_token(a[0]) + " is not a channel of " + word +
			  ": 0.." + std::to_string(out.size() - 1) + " or " +
			  hex(out.front()->id) + ".." + hex(out.back()->id));
}

std::string size_text(media_pic_size size)
{
	return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string register_call(const ref::chan &c, uint32_t w, uint32_t h)
{
	return std::string(c.driver) + " driver: media_" +
	       (c.source ? "src" : "dst") + "_register(" + hex(c.id) + ", &" +
	       c.name + ".ops, " + std::to_string(w) + ", " +
	       std::to_string(h) + ")";
}

void cmd_register(session &s, const args &given)
{
	args a = given;
	std::vector<ref::chan *> chans = take_channels(a);
	// take_channels has removed the channel words, so whatever is left can only be the size.
	bool sized = !a.empty();
	pic_size size = { 0, 0 };
	if (a.size() > 1)
		throw input_error("give one size, as WxH");
	// Parsed before the loop, so that a malformed size registers no channel at all.
	if (sized)
		size = parse_size(a[0]);
	s.need_module();
	for (ref::chan *c : chans) {
		// A given size applies to every channel named; without one, each channel falls back to its
		// own default.
		uint32_t w = sized ? size.width : c->default_size.width;
		uint32_t h = sized ? size.height : c->default_size.height;
		// A failure code is printed and the loop goes on, so one refused registration does not
		// keep the other channels from being tried.
		int32_t ret = ref::attach(*c, w, h);
		s.result(register_call(*c, w, h) + " = " + result_text(ret));
		s.flush_details();
	}
}

void cmd_unregister(session &s, const args &given)
{
	args a = given;
	std::vector<ref::chan *> chans = take_channels(a);
	if (!a.empty())
		throw input_error(quote_token(a[0]) +
				  " is not a channel of the driver");
	s.need_module();
	for (ref::chan *c : chans) {
		int32_t ret = ref::detach(*c);
		s.result(std::string(c->driver) + " driver: media_" +
			 (c->source ? "src" : "dst") + "_unregister(" +
			 hex(c->id) + ") = " + result_text(ret));
		// Read after the detach: the driver's side of a binding outlives the registration, so a
		// peer still set here is worth reporting. The casts give the two pointers one type for
		// table_name.
		const void *peer = c->source ? (const void *)c->feeds
					     : (const void *)c->takes;
		if (peer)
			s.detail(std::string(c->name) +
				 (c->source ? " still feeds "
					    : " still takes ") +
				 ref::table_name(peer) +
				 ": the module forgets the table without "
				 "calling it");
		s.flush_details();
	}
}

void cmd_refuse(session &s, const args &given)
{
	args a = given;
	std::vector<ref::chan *> chans = take_channels(a);
	/* refuse CHANNEL off: every entry works again. */
	bool all_off = a.size() == 1 && a[0] == "off";
	// The short form, refuse vpu0 off, is handled as entry all with code 0; otherwise both an
	// entry and a code are required.
	if (!all_off && a.size() != 2)
		throw input_error("give an entry and a code, or off");
	std::string entry = all_off ? "all" : a[0];
	// Code 0 means that the entry does its work, so the word off needs no parsing and simply
	// leaves this 0.
	int32_t code = 0;
	if (!all_off && a[1] != "off")
		code = parse_i32(a[1]);

	std::vector<ref::entry> entries;
	for (int e = 0; e < ref::ENTRY_COUNT; e++)
		if (entry == "all" || entry == ref::entry_name((ref::entry)e))
			entries.push_back((ref::entry)e);
	if (entries.empty())
		throw input_error(quote_token(entry) +
				  " is not an entry: bind, unbind, getbind, "
				  "bind_aux or all");
	for (ref::chan *c : chans) {
		std::vector<std::string> names;
		for (ref::entry e : entries) {
			if (!ref::has_entry(*c, e)) {
				// Under all, an entry that the channel lacks is skipped, so that bind_aux does not
				// stop a destination; asked for by name, it is an error.
				if (entry == "all")
					continue;
				throw input_error(
					std::string(c->name) + " has no " +
					entry + " entry: it is a destination");
			}
			c->refuse[e] = code;
			names.push_back(ref::entry_name(e));
		}
		// names[0] exists for a named entry, which was either added or threw above; under all it
		// relies on each channel having at least one entry.
		std::string list = names[0];
		// Joins with commas and a final "and": three names read "bind, unbind and getbind".
		for (size_t i = 1; i < names.size(); i++)
			list += (i + 1 == names.size() ? " and " : ", ") +
				names[i];
		bool one = names.size() == 1;
		s.result(std::string(c->name) + ": " + list +
			 (code ? (one ? " refuses" : " refuse") +
					  std::string(" with ") +
					  result_text(code)
			       : (one ? " does its work" : " do their work")));
	}
}

std::string padded(std::string text, size_t width)
{
	// Text that is already wide enough is kept whole, not cut, so a long value pushes the later
	// columns to the right.
	if (text.size() < width)
		text.resize(width, ' ');
	return text;
}

void cmd_channels(session &s, const args &given)
{
	args a = given.empty() ? args{ "all" } : given;
	std::vector<ref::chan *> chans = take_channels(a);
	if (!a.empty())
		throw input_error(quote_token(a[0]) +
				  " is not a channel of the driver");
	// The headings are spaced by hand to the widths passed to padded below (9, 7, 11, 17, 15);
	// change both together.
	s.result("channel  id     size       module           binding        "
		 "refusing");
	for (const ref::chan *c : chans) {
		// registered stays set when an open of the control device clears the module's tables;
		// forgotten is what tells the two states apart, so it is tested second.
		std::string module = !c->registered ? "not registered"
				     : c->forgotten ? "cleared by open"
						    : "registered";
		const void *peer = c->source ? (const void *)c->feeds
					     : (const void *)c->takes;
		std::string binding =
			std::string(c->source ? "feeds " : "takes ") +
			(peer ? ref::table_name(peer) : "nothing");
		std::string refusing;
		for (int e = 0; e < ref::ENTRY_COUNT; e++)
			if (c->refuse[e])
				refusing +=
					std::string(refusing.empty() ? ""
								     : ", ") +
					ref::entry_name((ref::entry)e) + " " +
					std::to_string(c->refuse[e]);
		// A channel cleared by an open still counts as registered here and shows the size it
		// registered with, not its default.
		media_pic_size size = c->registered ? c->size : c->default_size;
		s.result(padded(c->name, 9) + padded(hex(c->id), 7) +
			 padded(size_text(size), 11) + padded(module, 17) +
			 padded(binding, 15) +
			 (refusing.empty() ? "-" : refusing));
	}
}

void cmd_dot(session &s, const args &a)
{
	std::string graph = bindings_dot();
	if (a.empty()) {
		s.out << graph;
		return;
	}
	// Cleared first, since a stream failure need not set errno and an older value would be
	// reported as the reason.
	errno = 0;
	std::ofstream file(a[0]);
	// A failed open makes the write fail too, and the flush brings out errors that buffered output
	// would otherwise hide until the file is closed.
	if (!(file << graph) || !file.flush()) {
		// Saved at once, before building the message can change it; 0 leaves the reason out.
		int e = errno;
		throw state_error("cannot write " + quote_token(a[0]) +
				  (e ? std::string(": ") + strerror(e) : ""));
	}
	s.result("the graph is in " + a[0]);
}

} /* namespace */

const command_family &driver_commands()
{
	// The two numbers in an entry bound its word count: refuse takes from 2 (vpu1 off) to 4 (vpu 1
	// bind -7).
	static const command_family f = {
		"The reference drivers",
		{
			{ "register", "", "register CHANNEL [WxH]",
			  "register channels, as their drivers do", 1, 4,
			  cmd_register,
			  "CHANNEL is vpu0..vpu3, enc0..enc7, vou or aux (or "
			  "vpu 0, enc 5, enc 0x105,\n0x105); a driver's name "
			  "(vpu, enc) for all its channels; or all. After "
			  "a\ndriver's name a number is one of its channels. "
			  "A size is WxH, in decimal;\nwithout one each "
			  "channel takes its own (see 'channels'). The module "
			  "must be\nloaded. An open of the control device "
			  "clears the module's tables:\nregister after it." },
			{ "unregister", "", "unregister CHANNEL",
			  "withdraw channels (the drivers keep bindings)", 1, 2,
			  cmd_unregister },
			{ "refuse", "", "refuse CHANNEL ENTRY CODE|off",
			  "make a driver entry return CODE, not do its work", 2,
			  4, cmd_refuse,
			  "ENTRY is bind, unbind, getbind, bind_aux (sources "
			  "only) or all;\n'refuse CHANNEL off' makes every "
			  "entry of the channel work again.\nExample: refuse "
			  "vpu1 bind -7, then bind 0x101 0x101: the module "
			  "calls\nenc1.bind, vpu1.bind, then enc1.unbind to "
			  "roll back, and returns -7." },
			{ "channels", "drivers ls", "channels [CHANNEL]",
			  "list channels: id, size, binding, refusals", 0, 2,
			  cmd_channels },
			{ "dot", "graph", "dot [FILE]",
			  "the bindings as a Graphviz dot graph", 0, 1, cmd_dot,
			  "Bindings are the drivers' own (the module keeps "
			  "none). Draw it with\n'dot -Tpng FILE -o "
			  "graph.png'." },
		},
	};
	return f;
}

} /* namespace sim */
