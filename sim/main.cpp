/*
 * media_process_sim: the chip's media system on a workstation.  The
 * media_process module runs over the host kit with the reference drivers
 * beside it; commands load it, register and bind channels, drive the
 * control device and the status file, move the PTS and show the log.
 *
 *   media_process_sim              the demonstration (or a script piped in)
 *   media_process_sim FILE         the commands of FILE
 *   media_process_sim -            the commands of standard input
 *   media_process_sim -i           a prompt with line editing
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "demo.h"
#include "line_input.h"
#include "media_host.h"
#include "session.h"

namespace
{

const char usage[] =
	"usage: media_process_sim [-q] [FILE | - | -i | --demo]\n"
	"  (none)   the built-in demonstration, or the commands piped in\n"
	"  FILE     run the commands of FILE, one a line\n"
	"  -        run the commands of standard input (a prompt if it is "
	"a terminal)\n"
	"  -i       a prompt with line editing and history\n"
	"  --demo   the built-in demonstration\n"
	"  -q       do not echo each command of a script before its output\n"
	"Inside, 'help' lists the commands. Exit status: 0, or 1 when a "
	"command\nof a script could not run, 2 for a bad invocation.\n";

/* Whether standard input brings commands: a non-empty file, or a pipe
 * with bytes waiting.  A terminal, /dev/null, an empty or silent pipe
 * and a closed input do not. */
bool stdin_has_commands()
{
	struct stat st;
	if (fstat(STDIN_FILENO, &st) != 0 || isatty(STDIN_FILENO))
		return false;
	if (S_ISREG(st.st_mode))
		return st.st_size > 0;
	if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
		return false;
	struct pollfd p = { STDIN_FILENO, POLLIN, 0 };
	if (poll(&p, 1, 200) <= 0 || !(p.revents & POLLIN))
		return false;
	int waiting = 0;
	return ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
}

int run(sim::session &s, sim::line_source &lines)
{
	int errors = 0;
	std::string line;
	while (!s.quit && lines.next(line))
		if (!sim::run_line(s, line, lines.where(), std::cerr))
			errors++;
	return errors;
}

} /* namespace */

int main(int argc, char **argv)
{
	enum { DEMO, SCRIPT, STDIN, PROMPT } mode = DEMO;
	bool quiet = false, chosen = false;
	std::string file;

	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "-h" || arg == "--help") {
			std::cout << usage;
			return 0;
		}
		if (arg == "--version") {
			std::cout << "media_process_sim " MEDIA_SIM_VERSION
				  << " (line editing: " << sim::line_editing()
				  << ")\n";
			return 0;
		}
		if (arg == "-q" || arg == "--quiet") {
			quiet = true;
			continue;
		}
		if (chosen) {
			std::cerr << "media_process_sim: one input at a time\n"
				  << usage;
			return 2;
		}
		chosen = true;
		if (arg == "--demo")
			mode = DEMO;
		else if (arg == "-")
			mode = isatty(STDIN_FILENO) ? PROMPT : STDIN;
		else if (arg == "-i" || arg == "--interactive")
			mode = isatty(STDIN_FILENO) ? PROMPT : STDIN;
		else if (arg.size() > 1 && arg[0] == '-') {
			std::cerr << "media_process_sim: unknown option " << arg
				  << "\n"
				  << usage;
			return 2;
		} else {
			mode = SCRIPT;
			file = arg;
		}
	}
	if (!chosen && stdin_has_commands())
		mode = STDIN;

	sim::session s(std::cout);
	s.echo = mode != PROMPT && !quiet;
	int errors = 0;
	switch (mode) {
	case DEMO:
		errors = sim::run_demo(s, std::cerr);
		break;
	case SCRIPT: {
		struct stat st;
		std::unique_ptr<sim::line_source> lines;
		if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			errno = EISDIR;
		else
			lines = sim::file_lines(file);
		if (!lines) {
			std::cerr << "media_process_sim: cannot read " << file
				  << ": " << strerror(errno) << "\n";
			return 2;
		}
		errors = run(s, *lines);
		break;
	}
	case STDIN:
		errors = run(s, *sim::stream_lines(std::cin, "stdin"));
		break;
	case PROMPT:
		std::cout << "media_process simulator; 'help' lists the "
			     "commands, 'quit' leaves.\n";
		run(s, *sim::prompt_lines("media> "));
		break;
	}
	std::cout.flush();
	/* Stops the module, closes its files and the counter's ticker. */
	host_reset();
	return errors ? 1 : 0;
}
