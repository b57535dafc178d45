#include "line_input.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "completion.h"
#include "interrupt.h"

#if defined(MEDIA_SIM_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#elif defined(MEDIA_SIM_EDITLINE)
#include <editline/readline.h>
#endif

namespace sim
{

namespace
{

/* The lines of a descriptor, read with read(2) so that a read that fails
 * (a folder, /proc/self/mem) is told from the end of the input. */
class descriptor_source : public line_source
{
public:
	/* name numbers the lines; shown names the input in read_error(). */
	descriptor_source(int fd, bool owned, std::string name,
			  std::string shown)
	    : fd_(fd), owned_(owned), name_(std::move(name)),
	      shown_(std::move(shown))
	{
	}
	~descriptor_source() override
	{
		if (owned_)
			close(fd_);
	}
	descriptor_source(const descriptor_source &) = delete;
	descriptor_source &operator=(const descriptor_source &) = delete;

	bool next(std::string &line) override
	{
		for (;;) {
			size_t end = buffer_.find('\n', start_);
			if (end != std::string::npos) {
				line.assign(buffer_, start_, end - start_);
				start_ = end + 1;
				number_++;
				return true;
			}
			/* A last line without its newline still counts; the
			 * part of a line before a failed read does not. */
			if (error_ || (at_end_ && start_ == buffer_.size()))
				return false;
			if (at_end_) {
				line.assign(buffer_, start_);
				start_ = buffer_.size();
				number_++;
				return true;
			}
			buffer_.erase(0, start_);
			start_ = 0;
			char chunk[4096];
			ssize_t n = read(fd_, chunk, sizeof(chunk));
			if (n > 0)
				buffer_.append(chunk, (size_t)n);
			else if (n == 0)
				at_end_ = true;
			else if (errno != EINTR)
				error_ = errno;
		}
	}
	std::string where() const override
	{
		return name_ + ":" + std::to_string(number_);
	}
	std::string read_error() const override
	{
		if (!error_)
			return "";
		return "cannot read " + shown_ + ": " + strerror(error_);
	}

private:
	int fd_;
	bool owned_;
	std::string name_, shown_;
	std::string buffer_;
	size_t start_ = 0;
	bool at_end_ = false;
	int error_ = 0;
	unsigned number_ = 0;
};

#if defined(MEDIA_SIM_READLINE) || defined(MEDIA_SIM_EDITLINE)

const int history_lines = 1000;
bool abandoned;

/* mkdir -p, with the owner's rights alone, as a state directory wants. */
bool make_dirs(const std::string &path)
{
	for (size_t i = 1; i <= path.size(); i++)
		if (i == path.size() || path[i] == '/') {
			std::string part = path.substr(0, i);
			if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
				return false;
		}
	return true;
}

/* $XDG_STATE_HOME/media_process/sim_history, or under ~/.local/state;
 * "" when neither can be had (then no history is kept). */
std::string history_path()
{
	const char *state = getenv("XDG_STATE_HOME");
	const char *home = getenv("HOME");
	std::string dir;
	/* A relative XDG_STATE_HOME is ignored, as the XDG base directories
	 * say. */
	if (state && state[0] == '/')
		dir = state;
	else if (home && home[0] == '/')
		dir = std::string(home) + "/.local/state";
	else
		return "";
	dir += "/media_process";
	return make_dirs(dir) ? dir + "/sim_history" : "";
}

std::vector<std::string> completion_words;

char *complete_word(const char *, int state)
{
	static size_t next;
	if (state == 0)
		next = 0;
	if (next < completion_words.size())
		return strdup(completion_words[next++].c_str());
	return nullptr;
}

/* The words the command takes where the cursor is (sim::complete), and
 * the workstation's file names where it takes a file of its own. */
char **complete_line(const char *text, int start, int)
{
	completion c =
		complete(std::string(rl_line_buffer, (size_t)start), text);
	completion_words = c.words;
	if (c.file_names) {
		char *name;
		for (int state = 0;
		     (name = rl_filename_completion_function(text, state));
		     state++) {
			completion_words.push_back(name);
			free(name);
		}
		/* A folder gets its '/', a blank in a name its quoting. */
		rl_filename_completion_desired = 1;
	}
	rl_attempted_completion_over = 1; /* nothing but these */
	if (completion_words.empty())
		return nullptr;
	return rl_completion_matches(text, complete_word);
}

#if defined(MEDIA_SIM_READLINE)
/* Readline's reading of a key, but Ctrl-C (a read that SIGINT stopped)
 * ends the line at once, as accept-line, and marks it abandoned; readline
 * handles no signal itself, so nothing of its own runs in between. */
int key_or_interrupt(FILE *in)
{
	for (;;) {
		unsigned char c;
		ssize_t n = read(fileno(in), &c, 1);
		if (n == 1)
			return c;
		if (n == 0 || errno != EINTR)
			return EOF;
		if (interrupted()) {
			abandoned = true;
			rl_echo_signal_char(SIGINT);
			return '\n';
		}
	}
}
#endif

class prompt_source : public line_source
{
public:
	explicit prompt_source(std::string prompt) : prompt_(std::move(prompt))
	{
		rl_attempted_completion_function = complete_line;
#if defined(MEDIA_SIM_READLINE)
		rl_catch_signals = 0;
		rl_getc_function = key_or_interrupt;
#endif
		history_ = history_path();
		stifle_history(history_lines);
		if (!history_.empty())
			read_history(history_.c_str());
	}
	bool next(std::string &line) override
	{
		for (;;) {
			forget_interrupt();
			abandoned = false;
			char *text = readline(prompt_.c_str());
			if (abandoned) {
				/* As a shell: the line is dropped, and the
				 * accept that ended it left the cursor on a
				 * new line for a fresh prompt. */
				free(text);
				continue;
			}
			if (!text) {
				/* End of input: leave the prompt's line. */
				std::cout << "\n";
				return false;
			}
			line = text;
			free(text);
			break;
		}
		if (!line.empty() && line != last_) {
			add_history(line.c_str());
			last_ = line;
			/* Written at once, so that a session that ends any way
			 * keeps what was typed. */
			if (!history_.empty())
				write_history(history_.c_str());
		}
		return true;
	}
	std::string where() const override
	{
		return "";
	}

private:
	std::string prompt_;
	std::string last_;
	std::string history_;
};

#else

/* No line-editing library: the prompt, then a plain line. */
class prompt_source : public line_source
{
public:
	explicit prompt_source(std::string prompt) : prompt_(std::move(prompt))
	{
	}
	bool next(std::string &line) override
	{
		for (;;) {
			forget_interrupt();
			std::cout << prompt_ << std::flush;
			if (std::getline(std::cin, line))
				return true;
			/* Ctrl-C fails the read with EINTR: a fresh prompt. */
			if (!interrupted())
				break;
			std::cin.clear();
			std::cout << "\n";
		}
		std::cout << "\n";
		return false;
	}
	std::string where() const override { return ""; }

private:
	std::string prompt_;
};

#endif

} /* namespace */

std::unique_ptr<line_source> file_lines(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	return std::make_unique<descriptor_source>(fd, true, path, path);
}

std::unique_ptr<line_source> stdin_lines()
{
	return std::make_unique<descriptor_source>(STDIN_FILENO, false, "stdin",
						   "standard input");
}

std::unique_ptr<line_source> prompt_lines(const std::string &prompt)
{
	return std::make_unique<prompt_source>(prompt);
}

const char *line_editing()
{
#if defined(MEDIA_SIM_READLINE)
	return "GNU readline";
#elif defined(MEDIA_SIM_EDITLINE)
	return "libedit";
#else
	return "none";
#endif
}

} /* namespace sim */
