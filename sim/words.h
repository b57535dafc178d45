/* A command line's words: split and quoted as the POSIX shell does, and
 * shown back safely in error lines. */
#ifndef SIM_WORDS_H
#define SIM_WORDS_H

#include <stdexcept>
#include <string>
#include <vector>

namespace sim
{

/* A line or an argument the simulator cannot take: the message says what
 * is wrong with it; the caller adds where, and the command's usage. */
class input_error : public std::runtime_error
{
public:
	explicit input_error(const std::string &what) : std::runtime_error(what)
	{
	}
};

/* The words of a line, split and quoted as the POSIX shell does: blanks
 * separate words; 'single quotes' keep everything; "double quotes" keep
 * blanks, a backslash in them escaping only $ ` " and itself; outside
 * quotes a backslash escapes the next character; $'...' takes \n, \t,
 * \r, \\, \', \" and \xHH.  A word that starts with '#' begins a comment.
 * Nothing is expanded. */
std::vector<std::string> split_words(const std::string &line);

/* A word as an error line shows it: in single quotes, or as $'...' with
 * non-printing bytes escaped; past limit bytes it is cut, and the cut
 * says how long the word was: 'abc'... (100000 bytes). */
std::string quote_token(const std::string &word, size_t limit = 40);

} /* namespace sim */

#endif /* SIM_WORDS_H */
