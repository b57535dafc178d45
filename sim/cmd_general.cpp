/* Help, comments in the output, and leaving. */
#include <sstream>

#include "commands.h"
#include "parse.h"

namespace sim
{

namespace
{

/* "  usage   summary", the summary wrapped at 80 columns. */
void list_command(session &s, const command &c)
{
	// Summaries start after 32 characters, and a line holds at most 79.
	const size_t column = 32, width = 79;
	std::string line = std::string("  ") + c.usage;
	// Two blanks must fit between usage and summary: a usage of 28 characters shares the line, one
	// of 29 gets a line of its own.
	if (line.size() + 2 > column) {
		s.result(line);
		line.clear();
	}
	line.resize(column, ' ');
	// A line of exactly this length has no summary word yet. The wrap test uses it so that a word
	// too long for the width is still placed instead of printing a blank line first.
	size_t start = line.size();
	std::istringstream words(c.summary);
	std::string word;
	while (words >> word) {
		if (line.size() > start &&
		    line.size() + 1 + word.size() > width) {
			s.result(line);
			line = std::string(column, ' ');
		}
		// The padding already ends in a blank, so the first word after it needs no separator.
		line += (line.size() > start && line.back() != ' ' ? " " : "") +
			word;
	}
	s.result(line);
}

void cmd_help(session &s, const args &a)
{
	if (a.empty()) {
		s.result("Numbers are decimal or 0x hexadecimal; '#' starts a "
			 "comment; words are");
		s.result("quoted as in the shell: 'a b', \"a b\", a\\ b, "
			 "$'a\\n'.");
		s.result("Channels: vpu0..vpu3 (sources 0x100..0x103), "
			 "enc0..enc7 (destinations");
		s.result("0x100..0x107), vou (0x500) and aux (0x600); also "
			 "vpu 0, enc 5, enc 0x105.");
		s.result("Sizes are WxH, as 1280x720.");
		for (const command_family *f : families()) {
			s.result("");
			s.result(std::string(f->title) + ":");
			for (const command &c : f->commands)
				list_command(s, c);
		}
		s.result("");
		s.result("'help COMMAND' tells more.");
		return;
	}
	const command *c = find_command(a[0]);
	if (!c)
		throw input_error(quote_token(a[0]) + " is not a command");
	s.result("usage: " + std::string(c->usage));
	s.result(c->summary);
	// The first character is read without a null check, here and for details, so both fields must
	// point to a string, if only an empty one.
	if (*c->aliases)
		s.result(std::string("also: ") + c->aliases);
	if (*c->details) {
		s.result("");
		s.result(c->details);
	}
}

/* echo TEXT [> FILE]: as the shell's, the text and a newline, to the
 * output or into the file. */
void cmd_echo(session &s, const args &a)
{
	std::string text, file;
	for (size_t i = 0; i < a.size(); i++) {
		// Both signs do the same here: the text goes to write_file. Exactly one word must follow:
		// in "echo a b > f" i is 2 and the size is 4.
		if (a[i] == ">" || a[i] == ">>") {
			if (i + 2 != a.size())
				throw input_error("give one file after " +
						  a[i]);
			file = a[i + 1];
			break;
		}
		// The sign joined to the name, as in ">f" or ">>f"; both leave "f", and this must be the
		// last word.
		if (a[i].size() > 1 && a[i][0] == '>') {
			if (i + 1 != a.size())
				throw input_error("the file comes last");
			file = a[i].substr(a[i].find_first_not_of('>'));
			break;
		}
		text += (i ? " " : "") + a[i];
	}
	// With no words before the sign the text is empty, so "echo > f" writes a single newline.
	if (file.empty())
		s.result(text);
	else
		write_file(s, file, text + "\n");
}

void cmd_quit(session &s, const args &)
{
	// Only sets the flag; the command itself returns as usual.
	s.quit = true;
}

} /* namespace */

const command_family &general_commands()
{
	static const command_family f = {
		"The simulator",
		{
			{ "help", "?", "help [COMMAND]",
			  "the commands, or one command in full", 0, 1,
			  cmd_help },
			{ "echo", "", "echo TEXT... [> FILE]",
			  "print the text, or write it and a newline to FILE",
			  0, -1, cmd_echo,
			  "echo hello > /proc/driver/media_process writes "
			  "\"hello\\n\" as the shell would." },
			{ "quit", "exit q", "quit", "leave the simulator", 0, 0,
			  cmd_quit },
		},
	};
	return f;
}

} /* namespace sim */
