#include "line_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "commands.h"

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

class stream_source : public line_source
{
public:
	stream_source(std::istream &in, std::string name)
	    : in_(in), name_(std::move(name))
	{
	}
	bool next(std::string &line) override
	{
		if (!std::getline(in_, line))
			return false;
		number_++;
		return true;
	}
	std::string where() const override
	{
		return name_ + ":" + std::to_string(number_);
	}

private:
	std::istream &in_;
	std::string name_;
	unsigned number_ = 0;
};

class file_source : public stream_source
{
public:
	file_source(std::unique_ptr<std::ifstream> file,
		    const std::string &name)
	    : stream_source(*file, name), file_(std::move(file))
	{
	}

private:
	std::unique_ptr<std::ifstream> file_;
};

#if defined(MEDIA_SIM_READLINE) || defined(MEDIA_SIM_EDITLINE)

/* Words worth completing after the command: channels, drivers, entries,
 * files and the like. */
const char *const argument_words[] = {
	"vpu0",	    "vpu1",  "vpu2", "vpu3", "enc0", "enc1",   "enc2",
	"enc3",	    "enc4",  "enc5", "enc6", "enc7", "vou",    "aux",
	"vpu",	    "enc",   "all",  "none", "bind", "unbind", "getbind",
	"bind_aux", "off",   "on",   "run",  "stop", "add",    "set",
	"real",	    "reset", "dev",  "proc", "null", "bad",    "calls",
	"log",	    "echo",
};

std::vector<std::string> completion_words;

char *complete_word(const char *text, int state)
{
	static size_t next;
	if (state == 0)
		next = 0;
	size_t len = strlen(text);
	while (next < completion_words.size()) {
		const std::string &w = completion_words[next++];
		if (w.compare(0, len, text) == 0)
			return strdup(w.c_str());
	}
	return nullptr;
}

char **complete(const char *text, int start, int)
{
	completion_words.clear();
	if (start == 0) {
		for (const command_family *f : families())
			for (const command &c : f->commands)
				completion_words.push_back(c.name);
	} else {
		for (const char *w : argument_words)
			completion_words.push_back(w);
	}
	rl_attempted_completion_over = 1; /* no file names */
	return rl_completion_matches(text, complete_word);
}

class prompt_source : public line_source
{
public:
	explicit prompt_source(std::string prompt) : prompt_(std::move(prompt))
	{
		rl_attempted_completion_function = complete;
	}
	bool next(std::string &line) override
	{
		char *text = readline(prompt_.c_str());
		if (!text) {
			std::cout << "\n"; /* end of input: leave the line */
			return false;
		}
		line = text;
		if (*text && line != last_) {
			add_history(text);
			last_ = line;
		}
		free(text);
		return true;
	}
	std::string where() const override { return ""; }

private:
	std::string prompt_;
	std::string last_;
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
		std::cout << prompt_ << std::flush;
		if (std::getline(std::cin, line))
			return true;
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
	auto file = std::make_unique<std::ifstream>(path);
	if (!file->is_open())
		return nullptr;
	return std::make_unique<file_source>(std::move(file), path);
}

std::unique_ptr<line_source> stream_lines(std::istream &in,
					  const std::string &name)
{
	return std::make_unique<stream_source>(in, name);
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
