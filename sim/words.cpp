/* The shell's rules for words, and words shown back in error lines. */
#include "words.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace sim
{

namespace
{

/* A blank between words, as the shell's default field separators. */
bool blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* 'text': every character as it is, up to the next quote.  i starts on
 * the opening quote and ends past the closing one. */
void single_quoted(const std::string &line, size_t &i, std::string &word)
{
	size_t close = line.find('\'', i + 1);
	if (close == std::string::npos)
		throw input_error("a quote is not closed");
	word.append(line, i + 1, close - i - 1);
	i = close + 1;
}

/* "text": a backslash escapes only $ ` " and itself, and is kept before
 * any other character. */
void double_quoted(const std::string &line, size_t &i, std::string &word)
{
	for (i++; i < line.size(); i++) {
		char c = line[i];
		if (c == '"') {
			i++;
			return;
		}
		if (c == '\\' && i + 1 < line.size() &&
		    strchr("$`\"\\", line[i + 1]))
			c = line[++i];
		word += c;
	}
	throw input_error("a quote is not closed");
}

/* $'text': the escapes \n, \t, \r, \\, \', \" and \xHH; i starts on the
 * dollar sign. */
void escaped_quoted(const std::string &line, size_t &i, std::string &word)
{
	for (i += 2; i < line.size(); i++) {
		char c = line[i];
		if (c == '\'') {
			i++;
			return;
		}
		if (c != '\\') {
			word += c;
			continue;
		}
		if (++i == line.size())
			break;
		switch (line[i]) {
		case 'n':
			word += '\n';
			break;
		case 't':
			word += '\t';
			break;
		case 'r':
			word += '\r';
			break;
		case '\\':
		case '\'':
		case '"':
			word += line[i];
			break;
		case 'x': {
			if (i + 2 >= line.size() ||
			    !isxdigit((unsigned char)line[i + 1]) ||
			    !isxdigit((unsigned char)line[i + 2]))
				throw input_error("\\x needs two hex digits");
			word += (char)std::stoi(line.substr(i + 1, 2), nullptr,
						16);
			i += 2;
			break;
		}
		default:
			throw input_error("unknown escape \\" +
					  (isprint((unsigned char)line[i])
						   ? std::string(1, line[i])
						   : quote_token(std::string(
							     1, line[i]))));
		}
	}
	throw input_error("a quote is not closed");
}

} /* namespace */

std::vector<std::string> split_words(const std::string &line)
{
	std::vector<std::string> words;
	size_t i = 0;
	while (i < line.size()) {
		if (blank(line[i])) {
			i++;
			continue;
		}
		if (line[i] == '#')
			break;
		std::string word;
		while (i < line.size() && !blank(line[i])) {
			char c = line[i];
			if (c == '\'') {
				single_quoted(line, i, word);
			} else if (c == '"') {
				double_quoted(line, i, word);
			} else if (c == '$' && i + 1 < line.size() &&
				   line[i + 1] == '\'') {
				escaped_quoted(line, i, word);
			} else if (c == '\\') {
				if (i + 1 == line.size())
					throw input_error(
						"a backslash ends the line");
				word += line[i + 1];
				i += 2;
			} else {
				word += c;
				i++;
			}
		}
		words.push_back(word);
	}
	return words;
}

std::string quote_token(const std::string &word, size_t limit)
{
	std::string shown = word.substr(0, limit);
	bool plain = true;
	for (unsigned char c : shown)
		if (!isprint(c) || c == '\'' || c == '\\')
			plain = false;
	std::string q;
	if (plain) {
		q = "'" + shown + "'";
	} else {
		/* The escapes of $'...', so that the quote can be typed back
		 * as it is shown. */
		q = "$'";
		for (unsigned char c : shown) {
			if (c == '\n')
				q += "\\n";
			else if (c == '\t')
				q += "\\t";
			else if (c == '\r')
				q += "\\r";
			else if (c == '\'' || c == '\\')
				q += std::string("\\") + (char)c;
			else if (isprint(c))
				q += (char)c;
			else {
				char buf[8];
				snprintf(buf, sizeof(buf), "\\x%02x", c);
				q += buf;
			}
		}
		q += "'";
	}
	if (word.size() > limit)
		q += "... (" + std::to_string(word.size()) + " bytes)";
	return q;
}

} /* namespace sim */
