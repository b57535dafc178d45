/* The lists written out for readers, in the simulator's manual page and in
 * the kit's header, against the code that owns each: the services the kit
 * can make fail, the reference channels' own sizes and the command table.
 * A service, a channel or a command added, renamed or dropped in the code
 * fails here until its page says the same. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "drivers/ref_driver.h"
#include "media_host.h"

namespace
{

std::string file_text(const char *path)
{
	std::ifstream in(path);
	EXPECT_TRUE(in) << "cannot read " << path;
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

/* A line of the page as a reader sees it: the escapes the page uses in
 * its examples turned into their characters. */
std::string plain(std::string line)
{
	const std::pair<std::string, std::string> escapes[] = {
		{ "\\-", "-" }, { "\\(aq", "'" }, { "\\(dq", "\"" },
		{ "\\&", "" },	{ "\\e", "\\" },
	};
	for (const auto &[from, to] : escapes)
		for (size_t at = line.find(from); at != std::string::npos;
		     at = line.find(from, at + to.size()))
			line.replace(at, from.size(), to);
	return line;
}

std::vector<std::string> words_of(const std::string &line)
{
	std::vector<std::string> words;
	std::istringstream in(line);
	for (std::string word; in >> word;)
		words.push_back(word);
	return words;
}

class ManualPage : public testing::Test
{
protected:
	std::vector<std::string> page = lines_of(file_text(SIM_MANUAL));

	/* The lines of each example block (.EX to .EE) between the section
	 * heading from and the next .SH; with headed, only the blocks that
	 * open a subsection (a .SS line, then .EX). */
	std::vector<std::vector<std::string>> blocks(const std::string &from,
						     bool headed = false)
	{
		std::vector<std::vector<std::string>> found;
		bool inside = false, in_block = false;
		std::string before;
		for (const std::string &line : page) {
			if (line.rfind(".SH", 0) == 0)
				inside = line == from;
			else if (inside && line == ".EX" &&
				 (!headed || before.rfind(".SS", 0) == 0))
				found.emplace_back(), in_block = true;
			else if (line == ".EE")
				in_block = false;
			else if (inside && in_block)
				found.back().push_back(plain(line));
			before = line;
		}
		return found;
	}

	/* The rows of the block whose first line starts with heading, the
	 * heading left out. */
	std::vector<std::string> table(const std::string &section,
				       const std::string &heading)
	{
		for (const auto &block : blocks(section))
			if (!block.empty() && block[0].rfind(heading, 0) == 0)
				return { block.begin() + 1, block.end() };
		ADD_FAILURE() << "no table '" << heading << "' in " << section;
		return {};
	}
};

struct service {
	std::string name;
	bool returns_null;
	bool operator==(const service &) const = default;
};

std::ostream &operator<<(std::ostream &out, const service &s)
{
	return out << s.name << (s.returns_null ? " (null)" : " (code)");
}

std::vector<service> kit_services()
{
	std::vector<service> services;
	int returns_null = 0;
	for (unsigned i = 0;; i++) {
		const char *name = host_fault_service(i, &returns_null);
		if (!name)
			return services;
		services.push_back({ name, returns_null != 0 });
	}
}

TEST_F(ManualPage, FaultServicesAreTheKits)
{
	std::vector<service> written;
	for (const std::string &row : table(".SH COMMANDS", "service ")) {
		std::vector<std::string> words = words_of(row);
		ASSERT_GE(words.size(), 3u) << row;
		written.push_back({ words[0], words[2] == "null" });
	}
	EXPECT_EQ(written, kit_services());
}

TEST(KitHeader, FaultServicesAreTheKits)
{
	std::vector<service> written;
	bool inside = false;
	for (const std::string &line : lines_of(file_text(KIT_HEADER))) {
		if (line.find("what a failing call gives:") !=
		    std::string::npos)
			inside = true;
		else if (inside && line.find(" *   \"") != 0)
			break;
		else if (inside) {
			size_t open = line.find('"'),
			       close = line.find('"', open + 1);
			ASSERT_NE(close, std::string::npos) << line;
			std::string rest = line.substr(close + 1);
			written.push_back(
				{ line.substr(open + 1, close - open - 1),
				  words_of(rest).at(0) == "null," ||
					  words_of(rest).at(0) == "null" });
		}
	}
	EXPECT_EQ(written, kit_services());
}

TEST_F(ManualPage, ChannelSizesAreTheDrivers)
{
	std::vector<std::string> written, drivers;
	for (const std::string &row :
	     table(".SH THE REFERENCE DRIVERS", "channel "))
		written.push_back(row);
	for (const ref::chan *c : ref::channels()) {
		char row[64];
		snprintf(row, sizeof row, "%-8s %#-6x %ux%u", c->name,
			 unsigned(c->id), unsigned(c->default_size.width),
			 unsigned(c->default_size.height));
		drivers.push_back(row);
	}
	EXPECT_EQ(written, drivers);
}

/* Each command's usage is a line of the blocks that open the page's
 * subsections of commands, and each such line a command's. */
TEST_F(ManualPage, CommandsAreTheTables)
{
	std::vector<std::string> written, usages;
	for (const auto &block : blocks(".SH COMMANDS", true))
		written.insert(written.end(), block.begin(), block.end());
	for (const sim::command_family *family : sim::families())
		for (const sim::command &c : family->commands)
			usages.push_back(c.usage);
	std::sort(written.begin(), written.end());
	std::sort(usages.begin(), usages.end());
	EXPECT_EQ(written, usages);
}

} /* namespace */
