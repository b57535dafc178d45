/*
 * Reading a trace file back in tests: a small JSON reader, enough to
 * check the file's structure, and the fields a viewer reads of each
 * event.
 */
#ifndef TESTS_SUPPORT_TRACE_JSON_H
#define TESTS_SUPPORT_TRACE_JSON_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace trace_json
{

/* ---- A small JSON reader: enough to check the file's structure. ---- */

struct json {
	/* Doubles as the "absent" mark: a value starts as null, and a missing field also reads as
	   null. */
	enum kind_t {
		null,
		boolean,
		number,
		string,
		array,
		object
	} kind = null;
	bool b = false;
	std::string text; /* a string's value, or a number as written */
	std::vector<json> items;
	std::map<std::string, json> fields;

	bool has(const std::string &k) const { return fields.count(k) != 0; }
	/* A missing key gives a shared empty value instead of adding one or failing, so lookups can be
	   chained: doc["a"]["b"] is null when "a" is absent or is no object. */
	const json &operator[](const std::string &k) const
	{
		static const json none;
		auto it = fields.find(k);
		return it == fields.end() ? none : it->second;
	}
	double num() const { return strtod(text.c_str(), nullptr); }
};

/* Recursive descent over one position that only moves forward. The first false passes straight up
   through the callers, so after a failure the output may be partly filled. The text is held by
   reference and must outlive the reader. */
class json_reader
{
public:
	explicit json_reader(const std::string &s) : s_(s) {}
	/* The whole text as one value; false at the first fault. */
	bool read(json *v) { return value(v) && (space(), pos_ == s_.size()); }

private:
	const std::string &s_;
	size_t pos_ = 0;

	void space()
	{
		while (pos_ < s_.size() && isspace((unsigned char)s_[pos_]))
			pos_++;
	}
	bool eat(char c)
	{
		space();
		if (pos_ < s_.size() && s_[pos_] == c) {
			pos_++;
			return true;
		}
		return false;
	}
	/* Compares in place without skipping space; value() has already done that and checked that
	   some text is left. */
	bool word(const char *w)
	{
		size_t n = strlen(w);
		if (s_.compare(pos_, n, w) != 0)
			return false;
		pos_ += n;
		return true;
	}
	bool str(std::string *out)
	{
		if (!eat('"'))
			return false;
		while (pos_ < s_.size() && s_[pos_] != '"') {
			char c = s_[pos_++];
			/* JSON allows no raw control characters inside a string, so a bare newline fails here. */
			if ((unsigned char)c < 0x20)
				return false;
			if (c != '\\') {
				*out += c;
				continue;
			}
			if (pos_ >= s_.size())
				return false;
			c = s_[pos_++];
			if (c == 'u') {
				/* All four digits must be present before the loop below indexes them. */
				if (pos_ + 4 > s_.size())
					return false;
				for (int i = 0; i < 4; i++)
					if (!isxdigit((
						    unsigned char)s_[pos_ + i]))
						return false;
				*out += (char)strtol(s_.substr(pos_, 4).c_str(),
						     nullptr, 16);
				pos_ += 4;
			} else if (strchr("\"\\/bfnrt", c)) {
				*out += c;
			} else {
				return false;
			}
		}
		/* Also fails when the loop ran off the end of the text without meeting a closing quote. */
		return eat('"');
	}
	/* Picks the kind from the first character after any space. The target should be a fresh json:
	   null leaves its kind as it was, and containers add to what is there. */
	bool value(json *v)
	{
		space();
		if (pos_ >= s_.size())
			return false;
		char c = s_[pos_];
		if (c == '{') {
			v->kind = json::object;
			pos_++;
			/* The empty object is settled first because the loop below demands a member. That also
			   rejects a trailing comma: after "," a key must follow. */
			if (eat('}'))
				return true;
			do {
				std::string k;
				json item;
				if (!str(&k) || !eat(':') || !value(&item))
					return false;
				/* A repeated key keeps its last value. */
				v->fields[k] = item;
			} while (eat(','));
			return eat('}');
		}
		if (c == '[') {
			v->kind = json::array;
			pos_++;
			if (eat(']'))
				return true;
			do {
				json item;
				if (!value(&item))
					return false;
				v->items.push_back(item);
			} while (eat(','));
			return eat(']');
		}
		if (c == '"') {
			v->kind = json::string;
			return str(&v->text);
		}
		if (word("true") || word("false")) {
			v->kind = json::boolean;
			/* Tells the words apart by their last two letters, already passed: "true" ends in
			   "ue", "false" in "se". */
			v->b = s_[pos_ - 1] == 'e' && s_[pos_ - 2] == 'u';
			return true;
		}
		if (word("null"))
			return true;
		size_t start = pos_;
		if (pos_ < s_.size() && s_[pos_] == '-')
			pos_++;
		while (pos_ < s_.size() && (isdigit((unsigned char)s_[pos_]) ||
					    strchr(".eE+-", s_[pos_])))
			pos_++;
		/* Nothing taken means that no value starts here, as with the "]" in "[1,]". */
		if (pos_ == start)
			return false;
		v->kind = json::number;
		v->text = s_.substr(start, pos_ - start);
		return true;
	}
};

/* A file that cannot be opened gives "", which json_reader then refuses as holding no value. */
inline std::string slurp(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

/* What a viewer reads of every event: the format's fields, typed. */
inline void expect_viewer_fields(const json &doc)
{
	ASSERT_EQ(doc.kind, json::object);
	EXPECT_EQ(doc["displayTimeUnit"].text, "ns");
	ASSERT_EQ(doc["traceEvents"].kind, json::array);
	for (const json &e : doc["traceEvents"].items) {
		/* Names the event in any failure below. Safe to look up before the kind check, since a
		   non-object has no fields and gives an empty name. */
		SCOPED_TRACE(e["name"].text);
		ASSERT_EQ(e.kind, json::object);
		EXPECT_EQ(e["name"].kind, json::string);
		/* Fatal, unlike its neighbours, because the checks below branch on this text; it ends the
		   function, so later events go unchecked. */
		ASSERT_EQ(e["ph"].kind, json::string);
		EXPECT_EQ(e["pid"].kind, json::number);
		EXPECT_EQ(e["tid"].kind, json::number);
		EXPECT_EQ(e["args"].kind, json::object);
		const std::string ph = e["ph"].text;
		EXPECT_NE(std::string("XiCMsf").find(ph), std::string::npos)
			<< ph;
		/* Metadata events ("M") are let off the category and timestamp. */
		if (ph != "M") {
			EXPECT_EQ(e["cat"].kind, json::string);
			EXPECT_EQ(e["ts"].kind, json::number);
		}
		if (ph == "X") {
			EXPECT_EQ(e["dur"].kind, json::number);
		}
		if (ph == "i") {
			EXPECT_EQ(e["s"].text, "t");
		}
		if (ph == "s" || ph == "f") {
			EXPECT_EQ(e["id"].kind, json::number);
		}
	}
}

/* A new empty file for a recording, named from stem ("/tmp/NAME_XXXXXX"):
 * its path, or "" when none could be made. */
inline std::string new_trace_file(const char *stem)
{
	/* A copy, since mkstemp writes the chosen name over the X's in place. */
	std::string name = stem;
	int fd = mkstemp(name.data());
	if (fd < 0)
		return "";
	/* Only the path is wanted; the file itself stays on disk for the caller to fill and remove. */
	close(fd);
	return name;
}

} /* namespace trace_json */

#endif /* TESTS_SUPPORT_TRACE_JSON_H */
