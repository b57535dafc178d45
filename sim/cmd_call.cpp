/* The module's exported functions, called as a kernel driver calls them. */

#include "commands.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

// A row of the table behind the call command: cmd_call finds it by name, checks the word count
// against arity and passes call the words after the name. The channel handlers then take their
// words end by end and finish with all_taken.
struct function {
	const char *name;
	const char *params; /* for the usage */
	size_t arity;	    /* words; a channel may take two (vpu 0) */
	void (*call)(session &s, const args &a);
	// Also loosens the word count to between arity and twice arity, and lets cmd_call note that no
	// driver entry was reached.
	bool binding = false; /* reaches the drivers' entries */
};

/* The channel words of a call, all of them taken. */
void all_taken(const args &a)
{
	// cmd_call's count cannot tell a two-word channel from a one-word channel with a stray word:
	// media_unbind accepts one or two words, so a leftover second word is caught here, before the
	// call is made.
	if (!a.empty())
		throw input_error("too many arguments");
}

void call_getbind(session &s, const args &given)
{
	// The take functions remove the words they use, hence the copy. The source goes first, as the
	// destination is read from what is left.
	args a = given;
	media_bind_param p = {};
	p.src = take_src_id(a);
	p.dst = take_dst_id(a);
	all_taken(a);
	// Written down before the call, because media_getbind gets the record by pointer and the
	// detail line shows it again afterwards.
	std::string before = bind_record_text(p.src, p.dst, false);
	int32_t ret = media_getbind(&p);
	s.result("media_getbind(" + before + ") = " + result_text(ret));
	s.detail("record after: " + bind_record_text(p.src, p.dst, true));
}

void call_unbind(session &s, const args &given)
{
	args a = given;
	uint32_t src = take_src_id(a);
	all_taken(a);
	s.result("media_unbind(" + hex(src) +
		 ") = " + result_text(media_unbind(src)));
}

void call_unbind_dst(session &s, const args &given)
{
	args a = given;
	uint32_t dst = take_dst_id(a);
	all_taken(a);
	s.result("media_unbind_dst(" + hex(dst) +
		 ") = " + result_text(media_unbind_dst(dst)));
}

void call_get_pts(session &s, const args &)
{
	s.result("get_pts() = " + hex32(get_pts()));
}

void call_get_pts_rate(session &s, const args &)
{
	s.result("get_pts_rate() = " + std::to_string(get_pts_rate()));
}

void call_get_pts_soft64(session &s, const args &)
{
	s.result("get_pts_soft64() = " + hex64(get_pts_soft64()));
}

void call_set_pts_soft64(session &s, const args &a)
{
	// a[0] exists: arity is 1 and binding is false, so cmd_call has demanded exactly one word.
	uint64_t v = parse_u64(a[0]);
	s.result("set_pts_soft64(" + hex64(v) +
		 ") = " + result_text(set_pts_soft64(v)));
}

void call_hw32_from_soft64(session &s, const args &a)
{
	uint64_t v = parse_u64(a[0]);
	s.result("get_pts_hw32_from_soft64(" + hex64(v) +
		 ") = " + hex32(get_pts_hw32_from_soft64(v)));
}

void call_soft64_from_hw32(session &s, const args &a)
{
	uint32_t v = parse_u32(a[0]);
	s.result("get_pts_soft64_from_hw32(" + hex32(v) +
		 ") = " + hex64(get_pts_soft64_from_hw32(v)));
}

void call_meantime2fps(session &s, const args &a)
{
	uint32_t us = parse_u32(a[0]);
	uint32_t fps = meantime2fps(us);
	// The result packs a fraction into one word: shown whole in hex, then as its two parts, which
	// are printed and not divided.
	s.result("meantime2fps(" + std::to_string(us) + ") = " + hex32(fps) +
		 " (" + std::to_string(MEDIA_FPS_NUM(fps)) + "/" +
		 std::to_string(MEDIA_FPS_DEN(fps)) + ")");
}

void call_vpu_status(session &s, const args &)
{
	s.result("media_get_vpu_status() = " +
		 std::to_string(media_get_vpu_status()));
}

// Row order is also the order of the names in the error message and in call_functions. The help
// text in call_commands repeats the names by hand, so a new row needs a mention there too.
const function functions[] = {
	{ "media_getbind", "SRC DST", 2, call_getbind, true },
	{ "media_unbind", "SRC", 1, call_unbind, true },
	{ "media_unbind_dst", "DST", 1, call_unbind_dst, true },
	{ "get_pts", "", 0, call_get_pts },
	{ "get_pts_rate", "", 0, call_get_pts_rate },
	{ "get_pts_soft64", "", 0, call_get_pts_soft64 },
	{ "set_pts_soft64", "PTS", 1, call_set_pts_soft64 },
	{ "get_pts_hw32_from_soft64", "PTS", 1, call_hw32_from_soft64 },
	{ "get_pts_soft64_from_hw32", "COUNTER", 1, call_soft64_from_hw32 },
	{ "meantime2fps", "MICROSECONDS", 1, call_meantime2fps },
	{ "media_get_vpu_status", "", 0, call_vpu_status },
};

std::string function_list()
{
	std::string list;
	for (const function &f : functions)
		list += std::string(list.empty() ? " " : ", ") + f.name;
	return list;
}

void cmd_call(session &s, const args &a)
{
	for (const function &f : functions) {
		if (a[0] != f.name)
			continue;
		size_t n = a.size() - 1;
		// With binding set, media_getbind (arity 2) takes 2 to 4 words; without it the count must
		// match, so get_pts takes none.
		if (f.binding ? n < f.arity || n > 2 * f.arity : n != f.arity)
			throw input_error(std::string(f.name) + " takes " +
					  (*f.params ? f.params : "nothing"));
		s.need_module();
		// Sampled before the call: an unchanged count afterwards means that no driver entry ran.
		unsigned calls = s.calls_seen();
		f.call(s, args(a.begin() + 1, a.end()));
		if (f.binding && s.show_calls && s.calls_seen() == calls)
			s.note("no driver entry called");
		return;
	}
	throw input_error(quote_token(a[0]) +
			  " is not one of:" + function_list());
}

} /* namespace */

const command_family &call_commands()
{
	// The upper limit of 5 words is the function's name plus two channels of two words each.
	static const command_family f = {
		"The module's exported functions, as a driver calls them",
		{
			{ "call", "", "call FUNCTION [ARG...]",
			  "call an exported function ('help call')", 1, 5,
			  cmd_call,
			  "FUNCTION is one of:\n  media_getbind SRC DST, "
			  "media_unbind SRC, media_unbind_dst DST,\n  get_pts, "
			  "get_pts_rate, get_pts_soft64, set_pts_soft64 PTS,\n "
			  " get_pts_hw32_from_soft64 PTS, "
			  "get_pts_soft64_from_hw32 COUNTER,\n  meantime2fps "
			  "MICROSECONDS, media_get_vpu_status.\nA channel is a "
			  "number or a name, as for bind (vpu0, vpu 0, enc "
			  "5)." },
		},
	};
	return f;
}

std::vector<std::string> call_functions()
{
	std::vector<std::string> names;
	for (const function &f : functions)
		names.push_back(f.name);
	return names;
}

} /* namespace sim */
