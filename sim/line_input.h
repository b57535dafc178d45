/* Where command lines come from: a script file, standard input, or a
 * prompt with line editing and history. */
#ifndef SIM_LINE_INPUT_H
#define SIM_LINE_INPUT_H

#include <memory>
#include <string>

namespace sim
{

class line_source
{
public:
	virtual ~line_source() = default;
	/* The next line; false at the end of the input. */
	virtual bool next(std::string &line) = 0;
	/* Where the last line came from, "script.sim:12" or "stdin:3"; ""
	 * at a prompt, where the person sees it. */
	virtual std::string where() const = 0;
	/* After next() gave false: why the input ended before its end,
	 * "cannot read my.sim: Input/output error"; "" when it did not. */
	virtual std::string read_error() const { return ""; }
};

/* Lines of a file; null when it cannot be opened or is a folder (errno
 * tells why). */
std::unique_ptr<line_source> file_lines(const std::string &path);
/* Lines of standard input, numbered as "stdin". */
std::unique_ptr<line_source> stdin_lines();
/* Lines typed at a prompt: with line editing, history and completion of
 * command names when the build found a line-editing library. */
std::unique_ptr<line_source> prompt_lines(const std::string &prompt);

/* "GNU readline", "libedit" or "none". */
const char *line_editing();

} /* namespace sim */

#endif /* SIM_LINE_INPUT_H */
