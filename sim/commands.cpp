/* Finding and running a command. */
#include "commands.h"

#include <algorithm>

#include "interrupt.h"
#include "parse.h"

namespace sim
{

// Looks up a typed word among the families' commands, checks the argument count and runs the
// handler. run_line drives this: it splits the line, asks find_command for the entry, and for an
// unknown word asks closest_command for a suggestion. Handlers report trouble by throwing, and
// run_line turns the exceptions into one message and a false result. The tables are static, so the
// pointers passed around stay valid.
const std::vector<const command_family *> &families()
{
	static const std::vector<const command_family *> all = {
		&module_commands(),   &modules_commands(), &driver_commands(),
		&device_commands(),   &file_commands(),	   &log_commands(),
		&time_commands(),     &irq_commands(),	   &call_commands(),
		&hardware_commands(), &trace_commands(),   &general_commands(),
	};
	return all;
}

static bool has_name(const command &c, const std::string &name)
{
	if (name == c.name)
		return true;
	for (const std::string &alias : split_words(c.aliases))
		if (alias == name)
			return true;
	return false;
}

const command *find_command(const std::string &name)
{
	for (const command_family *f : families())
		for (const command &c : f->commands)
			if (has_name(c, name))
				return &c;
	return nullptr;
}

// Levenshtein distance with a single row: row[j] is the cost of turning the first i letters of a
// into the first j of b. diag saves the value from the previous row that the update overwrites.
// "pt" against "pts" gives 1.
static size_t edit_distance(const std::string &a, const std::string &b)
{
	std::vector<size_t> row(b.size() + 1);
	for (size_t j = 0; j <= b.size(); j++)
		row[j] = j;
	for (size_t i = 1; i <= a.size(); i++) {
		size_t diag = row[0];
		row[0] = i;
		for (size_t j = 1; j <= b.size(); j++) {
			size_t up = row[j];
			row[j] = std::min({ row[j] + 1, row[j - 1] + 1,
					    diag + (a[i - 1] != b[j - 1]) });
			diag = up;
		}
	}
	return row[b.size()];
}

std::string closest_command(const std::string &name)
{
	std::string best;
	if (name.size() > 20) /* no name is near, and the cost grows */
		return best;
	size_t best_distance = 3; /* more than two edits is no suggestion */
	for (const command_family *f : families())
		for (const command &c : f->commands) {
			std::vector<std::string> names = split_words(c.aliases);
			// The main name goes before the aliases; since only a strictly smaller distance
			// replaces the best, the earlier name wins a tie.
			names.insert(names.begin(), c.name);
			for (const std::string &n : names) {
				size_t d = edit_distance(name, n);
				if (d < best_distance) {
					best_distance = d;
					best = n;
				}
			}
		}
	return best;
}

bool parse_on_off(const std::string &word)
{
	if (word == "on" || word == "yes" || word == "1")
		return true;
	if (word == "off" || word == "no" || word == "0")
		return false;
	throw input_error(quote_token(word) + " is neither on nor off");
}

static std::string trimmed(const std::string &line)
{
	size_t b = line.find_first_not_of(" \t\r");
	size_t e = line.find_last_not_of(" \t\r");
	// A blank line has no first character, so it must be caught before the positions are used in
	// arithmetic.
	return b == std::string::npos ? "" : line.substr(b, e - b + 1);
}

bool run_line(session &s, const std::string &line, const std::string &where,
	      std::ostream &err)
{
	std::string prefix = where.empty() ? "" : where + ": ";
	std::vector<std::string> words;

	// Held-back details are flushed before the message, so they come out ahead of it. The false
	// return lets callers write "return fail(...)".
	auto fail = [&](const std::string &message) {
		s.flush_details();
		err << prefix << message << "\n";
		err.flush();
		return false;
	};

	try {
		words = split_words(line);
	} catch (const input_error &e) {
		if (s.echo)
			s.out << "> " << trimmed(line) << "\n";
		/* Name the command if the first word is one. */
		std::string first = trimmed(line);
		// The line could not be split, so the first word is cut off by hand, just to find a usage
		// text.
		first = first.substr(0, first.find_first_of(" \t"));
		if (const command *c = find_command(first))
			return fail(first + ": " + e.what() +
				    "; usage: " + c->usage);
		return fail(e.what());
	}
	if (words.empty()) {
		/* A script's comments and blank lines stay in its transcript.
		 */
		if (s.echo)
			s.out << trimmed(line) << "\n";
		return true;
	}
	if (s.echo)
		s.out << "> " << trimmed(line) << "\n";

	const command *c = find_command(words[0]);
	if (!c) {
		/* A plain word stays as typed; any other is quoted. */
		std::string name = quote_token(words[0]);
		if (name == "'" + words[0] + "'")
			name = words[0];
		std::string guess = closest_command(words[0]);
		return fail(
			name + ": unknown command" +
			(guess.empty() ? "" : "; did you mean " + guess + "?") +
			" ('help' lists the commands)");
	}
	args a(words.begin() + 1, words.end());
	int n = (int)a.size();
	// Handlers index their arguments on the strength of this check. A negative max_args means no
	// upper limit.
	if (n < c->min_args || (c->max_args >= 0 && n > c->max_args))
		return fail(words[0] + ": " +
			    (n < c->min_args ? "too few" : "too many") +
			    " arguments; usage: " + c->usage);
	try {
		c->run(s, a);
	} catch (const input_error &e) {
		return fail(words[0] + ": " + e.what() +
			    "; usage: " + c->usage);
	} catch (const refused_error &e) {
		// No command name is added, because these messages bring their own, as in "trace stop: no
		// recording runs".
		return fail(e.what());
	} catch (const state_error &e) {
		return fail(words[0] + ": " + e.what());
	} catch (const interrupt_error &e) {
		/* The terminal echoed ^C where the output stood. */
		err << "\n";
		return fail(words[0] + ": " + e.what());
	} catch (const std::exception &e) {
		// Other standard exceptions also end as a failed line, so the caller can go on to the next
		// one.
		return fail(words[0] + ": " + e.what());
	}
	s.flush_details();
	return true;
}

} /* namespace sim */
