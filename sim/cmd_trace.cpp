/* Trace: recording the machine's timeline, and the numbers of a trace. */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "media_host.h"
#include "words.h"

namespace sim
{

namespace
{

/* What the summary needs of an event. */
struct trace_event {
	// Values are kept as text just as scalar() returns them, so a tid written as 7 or as "7" names
	// the same track.
	std::string name, cat, ph, tid;
	double dur = 0; /* microseconds */
	// An argument whose value is an object or array is kept with an empty string, so its key can
	// still be found.
	std::map<std::string, std::string> args;
};

/* Reads the events of a trace-event JSON file (object or bare array).
 * Values the summary does not use are read and dropped. */
class event_reader
{
public:
	// Only a reference is kept, so the text must outlive the reader; trace_summary holds it in a
	// named local for that reason.
	explicit event_reader(const std::string &s) : s_(s) {}

	// Recursive descent over the text, stopping with false at the first thing that does not fit.
	// Events read before that point stay in *out, so the caller must drop them on failure. An
	// object without "traceEvents" succeeds and adds nothing.
	bool read(std::vector<trace_event> *out)
	{
		space();
		if (peek() == '[')
			return events(out) && end();
		if (!eat('{'))
			return false;
		if (eat('}'))
			return end();
		do {
			std::string key;
			if (!str(&key) || !eat(':'))
				return false;
			if (key == "traceEvents") {
				if (!events(out))
					return false;
			} else if (!skip()) {
				return false;
			}
		} while (eat(','));
		return eat('}') && end();
	}

private:
	const std::string &s_;
	size_t pos_ = 0;

	// The end of the text reads as '\0', which matches none of the characters the parser asks for,
	// so callers need no bounds test of their own.
	char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
	void space()
	{
		while (isspace((unsigned char)peek()))
			pos_++;
	}
	// On a mismatch only blanks have been consumed, so a failed eat() can be followed by a try for
	// something else. The loops use this to test for a comma.
	bool eat(char c)
	{
		space();
		if (peek() != c)
			return false;
		pos_++;
		return true;
	}
	// Anything but blanks after the outermost value makes the whole file fail.
	bool end()
	{
		space();
		return pos_ == s_.size();
	}
	// Characters are appended to *out without clearing it, so callers pass an empty string. Text
	// that ends before the closing quote fails at the last eat().
	bool str(std::string *out)
	{
		if (!eat('"'))
			return false;
		while (pos_ < s_.size() && s_[pos_] != '"') {
			char c = s_[pos_++];
			if (c == '\\') {
				if (pos_ >= s_.size())
					return false;
				c = s_[pos_++];
				if (c == 'u') {
					if (pos_ + 4 > s_.size())
						return false;
					c = (char)strtol(
						s_.substr(pos_, 4).c_str(),
						nullptr, 16);
					pos_ += 4;
				}
			}
			*out += c;
		}
		return eat('"');
	}
	/* A scalar as written (strings unquoted), or false. */
	bool scalar(std::string *out)
	{
		space();
		if (peek() == '"')
			return str(out);
		size_t start = pos_;
		// These characters cover numbers such as -1.5e+3 as well as true, false and null. The
		// token is not checked further; an empty one is refused below.
		while (pos_ < s_.size() && (isalnum((unsigned char)s_[pos_]) ||
					    strchr(".+-", s_[pos_])))
			pos_++;
		*out = s_.substr(start, pos_ - start);
		return pos_ > start;
	}
	// Steps over one value of whatever kind, calling itself for nested ones. Objects and arrays
	// share the loop and differ only in the key before each value.
	bool skip()
	{
		space();
		char c = peek();
		if (c == '{' || c == '[') {
			char close = c == '{' ? '}' : ']';
			pos_++;
			if (eat(close))
				return true;
			do {
				if (c == '{') {
					std::string k;
					if (!str(&k) || !eat(':'))
						return false;
				}
				if (!skip())
					return false;
			} while (eat(','));
			return eat(close);
		}
		std::string ignored;
		return scalar(&ignored);
	}
	bool event(trace_event *e)
	{
		if (!eat('{'))
			return false;
		if (eat('}'))
			return true;
		do {
			std::string key;
			if (!str(&key) || !eat(':'))
				return false;
			space();
			if (key == "args" && peek() == '{') {
				pos_++;
				// In a do-while, continue jumps to the condition, so the comma before the next key
				// is still consumed here and after a filled args object.
				if (eat('}'))
					continue;
				do {
					std::string k, v;
					if (!str(&k) || !eat(':'))
						return false;
					space();
					if (peek() == '{' || peek() == '[') {
						if (!skip())
							return false;
					} else if (!scalar(&v)) {
						return false;
					}
					e->args[k] = v;
				} while (eat(','));
				if (!eat('}'))
					return false;
				continue;
			}
			std::string v;
			if (peek() == '{' || peek() == '[') {
				if (!skip())
					return false;
			} else if (!scalar(&v)) {
				return false;
			}
			// Other keys have been read past by now and are simply not stored.
			if (key == "name")
				e->name = v;
			else if (key == "cat")
				e->cat = v;
			else if (key == "ph")
				e->ph = v;
			else if (key == "tid")
				e->tid = v;
			else if (key == "dur")
				e->dur = strtod(v.c_str(), nullptr);
		} while (eat(','));
		return eat('}');
	}
	bool events(std::vector<trace_event> *out)
	{
		if (!eat('['))
			return false;
		if (eat(']'))
			return true;
		// An event must follow each comma, so a list ending in ",]" is refused.
		do {
			trace_event e;
			if (!event(&e))
				return false;
			out->push_back(e);
		} while (eat(','));
		return eat(']');
	}
};

/* The nearest-rank quantile of sorted values. */
double quantile(const std::vector<double> &sorted, double q)
{
	size_t rank = (size_t)(q * (double)sorted.size() + 0.999999);
	rank = std::clamp<size_t>(rank, 1, sorted.size());
	return sorted[rank - 1];
}

std::string micros(double us)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%.3f", us);
	return buf;
}

// At least one blank follows even an overlong text, so columns may shift but do not run together.
std::string padded(const std::string &s, size_t width)
{
	return s.size() >= width ? s + " "
				 : s + std::string(width - s.size(), ' ');
}

} /* namespace */

// Gathers everything in one pass over the events and prints afterwards, so the order of events in
// the file does not matter for track names. Unreadable or malformed files end in refused_error
// before any result is printed.
void trace_summary(session &s, const std::string &path)
{
	std::ifstream in(path);
	if (!in)
		throw refused_error("trace summary: cannot read " + path +
				    ": " + strerror(errno));
	std::stringstream ss;
	ss << in.rdbuf();
	const std::string text = ss.str();
	std::vector<trace_event> events;
	if (!event_reader(text).read(&events))
		throw refused_error("trace summary: " + path +
				    " is not a trace-event JSON file");

	// The maps are ordered by text, and that is the order of the printed rows: interrupt line "10"
	// comes before "2".
	std::map<std::string, std::vector<double>> calls;
	std::map<std::string, unsigned> irqs;
	std::map<std::string, std::string> track_names;
	std::map<std::string, std::pair<unsigned, unsigned>> registers;
	std::vector<std::pair<double, std::string>> waits;
	unsigned long dropped = 0;
	for (const trace_event &e : events) {
		// Lock waits leave the loop here and so stay out of the call table. Other "X" events go
		// on, and an interrupt delivery counts both as a call and for its line.
		if (e.ph == "X" && e.cat == "lock") {
			auto holder = e.args.find("holder");
			waits.emplace_back(
				e.dur,
				e.name + (holder == e.args.end()
						  ? ""
						  : ", held by " +
							    holder->second));
			continue;
		}
		if (e.ph == "X")
			calls[e.cat + " " + e.name].push_back(e.dur);
		/* A delivery: not its raise, nor a threaded handler's
		 * second half. */
		if (e.cat == "irq" && e.ph == "X" && e.args.count("line") &&
		    e.name != "raise" && e.name != "irq thread")
			irqs[e.args.at("line")]++;
		if (e.ph == "M" && e.name == "thread_name" &&
		    e.args.count("name"))
			track_names[e.tid] = e.args.at("name");
		// first counts reads and second everything else, so any other instant event of this
		// category counts as a write.
		if (e.cat == "mmio" && e.ph == "i")
			(e.name == "read" ? registers[e.tid].first
					  : registers[e.tid].second)++;
		// Several such records may occur; their numbers are added up.
		if (e.name == "events dropped" && e.args.count("dropped"))
			dropped += strtoul(e.args.at("dropped").c_str(),
					   nullptr, 10);
	}
	s.result(padded("call", 28) + padded("count", 8) +
		 padded("p50 us", 11) + padded("p90 us", 11) +
		 padded("p99 us", 11) + "max us");
	for (auto &[name, d] : calls) {
		// quantile() needs sorted values, and d.back() is the maximum only after this. No list is
		// empty, because an entry is created by its first push_back.
		std::sort(d.begin(), d.end());
		s.result(padded(name, 28) +
			 padded(std::to_string(d.size()), 8) +
			 padded(micros(quantile(d, 0.50)), 11) +
			 padded(micros(quantile(d, 0.90)), 11) +
			 padded(micros(quantile(d, 0.99)), 11) +
			 micros(d.back()));
	}
	for (auto &[tid, n] : registers) {
		auto name = track_names.find(tid);
		s.result("registers of " +
			 (name == track_names.end() ? "track " + tid
						    : name->second) +
			 ": " + std::to_string(n.first) + " reads, " +
			 std::to_string(n.second) + " writes");
	}
	for (auto &[line, n] : irqs)
		s.result("interrupt line " + line + ": " + std::to_string(n));
	// Longest first, so the loop below can stop after five.
	std::sort(waits.begin(), waits.end(), [](const auto &a, const auto &b) {
		return a.first > b.first;
	});
	if (waits.empty())
		s.result("lock waits: none");
	for (size_t i = 0; i < waits.size() && i < 5; i++)
		s.result("lock wait " + micros(waits[i].first) +
			 " us: " + waits[i].second);
	if (dropped)
		s.result("events dropped: " + std::to_string(dropped));
}

namespace
{

void cmd_trace(session &s, const args &a)
{
	// The table asks for at least one argument, so a[0] exists. The size tests then tell apart the
	// forms that the table's limits of 1 and 2 let through.
	if (a[0] == "start" && a.size() == 2) {
		int ret = host_trace_start(a[1].c_str());
		// Results are zero or a negative errno. A recording already under way gets its own advice;
		// other codes are turned positive for strerror.
		if (ret == -EBUSY)
			throw refused_error("trace start: a recording runs "
					    "already: trace stop first");
		if (ret)
			throw refused_error("trace start: " + a[1] + ": " +
					    strerror(-ret));
		s.result("recording to " + a[1]);
	} else if (a[0] == "stop" && a.size() == 1) {
		int ret = host_trace_stop();
		// Here -ENOENT stands for no recording, not for a missing file, so it must be caught
		// before the general message.
		if (ret == -ENOENT)
			throw refused_error("trace stop: no recording runs");
		if (ret)
			throw refused_error("trace stop: the file is not "
					    "whole: " +
					    std::string(strerror(-ret)));
		s.result("recording stopped");
	} else if (a[0] == "summary" && a.size() == 2) {
		trace_summary(s, a[1]);
	} else {
		throw input_error("give start FILE, stop or summary FILE");
	}
}

} /* namespace */

const command_family &trace_commands()
{
	// One static table, so references and pointers to its entries stay valid after the return.
	static const command_family f = {
		"Trace: a timeline of the machine for the trace viewers",
		{
			{ "trace", "", "trace start FILE | stop | summary FILE",
			  "record a timeline, or sum one up", 1, 2, cmd_trace,
			  "start: every kit call on a node, the driver "
			  "operation it ran, log lines,\nmodule loads, probes "
			  "and register accesses go to FILE as trace-event "
			  "JSON;\nstop: the file is finished; summary: per "
			  "call the count and latency\nquantiles, interrupts "
			  "per line, the longest lock waits." },
		},
	};
	return f;
}

} /* namespace sim */
