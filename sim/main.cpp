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
 *   media_process_sim -c COMMAND   the command, then exit
 *   media_process_sim --join NAME  any of these inside machine NAME
 */
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "commands.h"
#include "demo.h"
#include "interrupt.h"
#include "line_input.h"
#include "machine_join.h"
#include "media_host.h"
#include "media_revision.h"
#include "session.h"

namespace
{

const char usage[] =
	"usage: media_process_sim [-eq] [--demo | -i | - | FILE]\n"
	"       media_process_sim [-eq] -c COMMAND [-c COMMAND]...\n"
	"       media_process_sim trace summary FILE\n"
	"  (none)      the built-in demonstration, or the commands piped in\n"
	"  FILE        run the commands of FILE, one a line\n"
	"  -           run the commands of standard input (a prompt if it "
	"is a terminal)\n"
	"  -i          a prompt with line editing and history\n"
	"  --demo      the built-in demonstration\n"
	"  -c COMMAND  run COMMAND (repeatable, in order), then exit\n"
	"  -e          stop at the first line that cannot run, with status 1\n"
	"  -q          do not echo each command of a script before its output\n"
	"  --join NAME run the commands inside the machine that "
	"media_process_run\n"
	"              serves as NAME, on the module its programs use\n"
	"  --virtual-time  the machine's clock starts virtual (see "
	"'uptime')\n"
	"  --version   the package, module and driver versions\n"
	"  trace summary FILE  the numbers of a recorded trace: per call "
	"its count\n"
	"              and latency quantiles, interrupts per line, the "
	"longest lock waits\n"
	"Short options combine (-qe); '--' ends the options. Inside, 'help' "
	"lists\nthe commands. Exit status: 0, or 1 when a command could not "
	"run or the\noutput could not be written, 2 for a bad invocation.\n";

int bad_invocation(const std::string &message)
{
	std::string synopsis(usage, strstr(usage, "  (none)") - usage);
	std::cerr << "media_process_sim: " << message << "\n"
		  << synopsis << "'media_process_sim --help' tells more.\n";
	return 2;
}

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

/* Output that cannot be written (a full disk, a closed pipe) ends the run
 * with one message: whatever follows would be lost as well. */
void check_output(const sim::session *s = nullptr)
{
	if (std::cout.good() && !ferror(stdout) && fflush(stdout) == 0)
		return;
	int e = s && s->write_error ? s->write_error : errno;
	std::cerr << "media_process_sim: cannot write standard output"
		  << (e ? std::string(": ") + strerror(e) : "") << "\n";
	host_reset();
	_exit(1);
}

/* The machine joined with --join, or -1: the lines run there. */
int joined = -1;

bool run_one(sim::session &s, const std::string &line, const std::string &where)
{
	if (joined < 0)
		return sim::run_line(s, line, where, std::cerr);
	int r = machine_join::run_line(joined, line, where, s.echo, s.out,
				       std::cerr, &s.quit);
	if (r < 0) {
		std::cerr << "media_process_sim: the machine has ended\n";
		_exit(1);
	}
	return r > 0;
}

/* The commands of lines; with stop_at_error the first failing one ends
 * the run.  An input that cannot be read is an error, not an end. */
int run(sim::session &s, sim::line_source &lines, bool stop_at_error)
{
	int errors = 0;
	std::string line;
	for (;;) {
		if (s.quit)
			return errors;
		if (!lines.next(line))
			break;
		if (!run_one(s, line, lines.where()))
			errors++;
		check_output(&s);
		if (errors && stop_at_error)
			return errors;
	}
	std::string why = lines.read_error();
	if (!why.empty()) {
		std::cerr << "media_process_sim: " << why << "\n";
		errors++;
	}
	return errors;
}

/* The commands of -c, numbered for the error lines as a script's are. */
class command_lines : public sim::line_source
{
public:
	explicit command_lines(std::vector<std::string> commands)
	    : commands_(std::move(commands))
	{
	}
	bool next(std::string &line) override
	{
		if (next_ == commands_.size())
			return false;
		line = commands_[next_++];
		return true;
	}
	std::string where() const override
	{
		return "-c:" + std::to_string(next_);
	}

private:
	std::vector<std::string> commands_;
	size_t next_ = 0;
};

void print_version()
{
	const char *module = host_module_info("version");
	std::cout << "media_process_sim " MEDIA_SIM_VERSION
		  << " (line editing: " << sim::line_editing() << ")\n"
		  << "module media_process " << (module ? module : "?")
		  << " (modinfo), driver revision " MEDIA_DRIVER_REVISION "\n";
}

} /* namespace */

int main(int argc, char **argv)
{
	enum { DEMO, SCRIPT, STDIN, PROMPT, COMMANDS } mode = DEMO;
	bool quiet = false, stop_at_error = false, chosen = false;
	std::vector<std::string> commands;
	std::string file;

	/* A closed pipe is a write error like any other, not a signal that
	 * ends the run without a word. */
	signal(SIGPIPE, SIG_IGN);

	enum { OPT_DEMO = 256, OPT_VERSION, OPT_JOIN, OPT_VIRTUAL_TIME };
	bool virtual_time = false;
	std::string join;
	static const struct option long_options[] = {
		{ "command", required_argument, nullptr, 'c' },
		{ "errexit", no_argument, nullptr, 'e' },
		{ "help", no_argument, nullptr, 'h' },
		{ "interactive", no_argument, nullptr, 'i' },
		{ "quiet", no_argument, nullptr, 'q' },
		{ "demo", no_argument, nullptr, OPT_DEMO },
		{ "version", no_argument, nullptr, OPT_VERSION },
		{ "join", required_argument, nullptr, OPT_JOIN },
		{ "virtual-time", no_argument, nullptr, OPT_VIRTUAL_TIME },
		{ nullptr, 0, nullptr, 0 },
	};
	opterr = 0; /* the messages are ours */
	int opt;
	/* "+": options end at the first operand, as POSIX has it. */
	while ((opt = getopt_long(argc, argv, "+:c:ehiq", long_options,
				  nullptr)) != -1) {
		switch (opt) {
		case 'c':
			commands.push_back(optarg);
			break;
		case 'e':
			stop_at_error = true;
			break;
		case 'h':
			std::cout << usage;
			check_output();
			return 0;
		case 'q':
			quiet = true;
			break;
		case OPT_JOIN:
			join = optarg;
			break;
		case OPT_VIRTUAL_TIME:
			virtual_time = true;
			break;
		case OPT_VERSION:
			print_version();
			check_output();
			return 0;
		case 'i':
		case OPT_DEMO:
			if (chosen)
				return bad_invocation("one input at a time");
			chosen = true;
			mode = opt == OPT_DEMO	      ? DEMO
			       : isatty(STDIN_FILENO) ? PROMPT
						      : STDIN;
			break;
		case ':':
			return bad_invocation(std::string("option ") +
					      argv[optind - 1] +
					      " needs an argument");
		default:
			return bad_invocation(
				"unknown option " +
				(optopt ? std::string("-") + (char)optopt
					: std::string(argv[optind - 1])));
		}
	}
	/* "trace summary FILE": a trace's numbers, with no machine. */
	if (argc - optind >= 2 && strcmp(argv[optind], "trace") == 0) {
		if (argc - optind != 3 || strcmp(argv[optind + 1], "summary"))
			return bad_invocation("give trace summary FILE");
		if (chosen || !commands.empty() || !join.empty())
			return bad_invocation("trace summary FILE runs alone");
		sim::session s(std::cout);
		try {
			sim::trace_summary(s, argv[optind + 2]);
		} catch (const std::exception &e) {
			std::cerr << "media_process_sim: " << e.what() << "\n";
			return 1;
		}
		check_output(&s);
		return 0;
	}
	if (optind < argc) {
		if (chosen || argc - optind > 1)
			return bad_invocation("one input at a time");
		chosen = true;
		file = argv[optind];
		if (file == "-")
			mode = isatty(STDIN_FILENO) ? PROMPT : STDIN;
		else
			mode = SCRIPT;
	}
	if (!commands.empty()) {
		if (chosen)
			return bad_invocation(
				"-c runs its commands alone: give "
				"no other input");
		mode = COMMANDS;
	}
	if (!chosen && mode == DEMO && stdin_has_commands())
		mode = STDIN;
	if (!join.empty()) {
		/* The demonstration loads a module of its own. */
		if (chosen && mode == DEMO)
			return bad_invocation("--demo runs on a machine of "
					      "its own: not with --join");
		if (mode == DEMO)
			mode = isatty(STDIN_FILENO) ? PROMPT : STDIN;
		std::string error;
		joined = machine_join::join(join, error);
		if (joined < 0) {
			std::cerr << "media_process_sim: " << error << "\n";
			return 1;
		}
	}

	sim::session s(std::cout);
	if (virtual_time) {
		s.virtual_time = true;
		host_time_use_virtual(1);
	}
	s.echo = mode != PROMPT && mode != COMMANDS && !quiet;
	int errors = 0;
	switch (mode) {
	case DEMO:
		errors = sim::run_demo(s, std::cerr);
		break;
	case SCRIPT: {
		std::unique_ptr<sim::line_source> lines = sim::file_lines(file);
		if (!lines) {
			std::cerr << "media_process_sim: cannot read " << file
				  << ": " << strerror(errno) << "\n";
			return 1;
		}
		errors = run(s, *lines, stop_at_error);
		break;
	}
	case STDIN:
		errors = run(s, *sim::stdin_lines(), stop_at_error);
		break;
	case COMMANDS: {
		command_lines lines(commands);
		errors = run(s, lines, stop_at_error);
		break;
	}
	case PROMPT:
		sim::catch_interrupts();
		std::cout << "media_process simulator; 'help' lists the "
			     "commands, 'quit' or Ctrl-D leaves.\n";
		/* A mistake at the prompt is seen and typed again: it does
		 * not make the session fail. */
		run(s, *sim::prompt_lines("media> "), stop_at_error);
		break;
	}
	check_output(&s);
	/* Stops the module, closes its files and the counter's ticker. */
	host_reset();
	return errors ? 1 : 0;
}
