/* Where command lines come from: a script file, standard input, or a
 * prompt with line editing and history. */
#ifndef SIM_LINE_INPUT_H
#define SIM_LINE_INPUT_H

#include <istream>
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
};

/* Lines of a file; null when it cannot be read (errno tells why). */
std::unique_ptr<line_source> file_lines(const std::string &path);
/* Plain lines of a stream, numbered under the given name. */
std::unique_ptr<line_source> stream_lines(std::istream &in,
					  const std::string &name);
/* Lines typed at a prompt: with line editing, history and completion of
 * command names when the build found a line-editing library. */
std::unique_ptr<line_source> prompt_lines(const std::string &prompt);

/* "GNU readline", "libedit" or "none". */
const char *line_editing();

} /* namespace sim */

#endif /* SIM_LINE_INPUT_H */
