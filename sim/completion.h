/* What completes a word at the prompt, from the words before it: command
 * names first, then what each command takes there (channels, its own
 * words, the machine's files, levels, services...). */
#ifndef SIM_COMPLETION_H
#define SIM_COMPLETION_H

#include <string>
#include <vector>

namespace sim
{

struct completion {
	/* The candidates that begin with the word, in the order offered. */
	std::vector<std::string> words;
	/* The workstation's file names complete there too. */
	bool file_names = false;
};

/* before: the line up to the word being completed; word: its start as
 * typed.  A line that cannot be split (an open quote) completes nothing. */
completion complete(const std::string &before, const std::string &word);

} /* namespace sim */

#endif /* SIM_COMPLETION_H */
