/* The simulator's reading of a line: words split and quoted as the POSIX
 * shell does, tokens shown safely in error lines, and channels taken the
 * same way wherever a channel is taken. */
#include <gtest/gtest.h>

#include "parse.h"

namespace
{

using words = std::vector<std::string>;

/* Each case's test is named by the case's own name. */
template <typename case_t>
std::string case_name(const testing::TestParamInfo<case_t> &info)
{
	// Google Test takes only letters, digits and underscores here, and each name once per suite,
	// so the name fields of all cases below must keep to that.
	return info.param.name;
}

// The words are compared as a whole list, so a case fixes their number as well as their text: {}
// means no word at all, { "" } means one empty word.
struct split_case {
	const char *name;
	const char *line;
	words want;
};

class split : public testing::TestWithParam<split_case>
{
};

TEST_P(split, words_as_the_shell_splits_them)
{
	EXPECT_EQ(sim::split_words(GetParam().line), GetParam().want);
}

// Lines with backslashes are mostly raw strings, so the splitter gets the characters as they
// stand: R"("a\nb")" hands it a backslash and an n, not a newline. Where the wanted word does hold
// a newline, as after $'...', it is written as an ordinary literal.
INSTANTIATE_TEST_SUITE_P(
	quoting, split,
	testing::Values(
		split_case{ "empty_line", "", {} },
		split_case{ "blanks_only", "  \t ", {} },
		split_case{ "blanks_between_words",
			    "bind vpu0  enc0",
			    { "bind", "vpu0", "enc0" } },
		split_case{ "comment_after_a_word", "a # comment", { "a" } },
		split_case{ "hash_inside_a_word", "a b#c", { "a", "b#c" } },
		split_case{ "quoted_hash", "'#' x", { "#", "x" } },
		/* Single quotes keep everything, backslashes included. */
		split_case{ "single_quotes_keep_blanks", "'a  b'", { "a  b" } },
		split_case{ "single_quotes_keep_backslashes",
			    R"('a\nb')",
			    { R"(a\nb)" } },
		split_case{ "single_quotes_keep_double_quotes",
			    R"('say "hi"')",
			    { R"(say "hi")" } },
		split_case{ "empty_single_quotes", "''", { "" } },
		split_case{
			"single_quotes_inside_a_word", "a'b c'd", { "ab cd" } },
		/* Double quotes: a backslash escapes only $ ` " and \. */
		split_case{
			"double_quotes_keep_blanks", R"("a  b")", { "a  b" } },
		split_case{ "double_quotes_escape_a_quote",
			    R"("a\"b")",
			    { R"(a"b)" } },
		split_case{ "double_quotes_escape_a_backslash",
			    R"("a\\b")",
			    { R"(a\b)" } },
		split_case{ "double_quotes_escape_dollar_and_backtick",
			    R"("\$x \`y\`")",
			    { "$x `y`" } },
		split_case{ "double_quotes_keep_other_backslashes",
			    R"("a\nb")",
			    { R"(a\nb)" } },
		split_case{ "double_quotes_keep_a_single_quote",
			    R"("it's")",
			    { "it's" } },
		split_case{ "empty_double_quotes", R"("")", { "" } },
		/* Outside quotes a backslash escapes the next character. */
		split_case{ "backslash_escapes_a_blank", R"(a\ b)", { "a b" } },
		split_case{ "backslash_escapes_single_quotes",
			    R"(\'x\')",
			    { "'x'" } },
		split_case{ "backslash_escapes_a_hash", R"(\#x)", { "#x" } },
		split_case{ "backslash_escapes_a_backslash",
			    R"(a\\)",
			    { R"(a\)" } },
		/* $'...' takes the escapes. */
		split_case{ "dollar_quotes_take_escapes",
			    R"($'a\nb\t\\\'\"')",
			    { "a\nb\t\\'\"" } },
		split_case{ "dollar_quotes_take_hex_escapes",
			    R"($'\x41\x7a')",
			    { "Az" } },
		split_case{ "dollar_quotes_inside_a_word",
			    R"(x$'\n'y)",
			    { "x\ny" } },
		split_case{ "dollar_word_is_not_expanded", "$x", { "$x" } },
		split_case{ "dollar_at_the_end", "a$", { "a$" } },
		split_case{ "every_quoting_in_one_word",
			    R"(one"two"'three'$'\x34')",
			    { "onetwothree4" } }),
	case_name<split_case>);

// The message is compared to the letter, so rewording an error in the parser means changing it
// here too.
struct bad_case {
	const char *name;
	const char *line;
	const char *message;
};

class split_error : public testing::TestWithParam<bad_case>
{
};

TEST_P(split_error, says_what_is_wrong)
{
	try {
		// The words are dropped, as only the exception matters. A normal return reaches FAIL, and
		// an exception of another type is not caught here, so Google Test reports it as a failure.
		sim::split_words(GetParam().line);
		FAIL() << "no error for " << GetParam().line;
	} catch (const sim::input_error &e) {
		EXPECT_STREQ(e.what(), GetParam().message);
	}
}

// In R"("a\")" the backslash takes the second quote as text, so the opening one stays open to the
// end of the line. In the short hex escape the closing quote stands where the second digit is due.
INSTANTIATE_TEST_SUITE_P(
	quoting, split_error,
	testing::Values(bad_case{ "single_quote_not_closed", "'open",
				  "a quote is not closed" },
			bad_case{ "double_quote_not_closed", "\"open",
				  "a quote is not closed" },
			bad_case{ "escaped_double_quote_does_not_close",
				  R"("a\")", "a quote is not closed" },
			bad_case{ "dollar_quote_not_closed", "$'open",
				  "a quote is not closed" },
			bad_case{ "backslash_at_the_end", R"(a\)",
				  "a backslash ends the line" },
			bad_case{ "unknown_escape", R"($'\q')",
				  R"(unknown escape \q)" },
			bad_case{ "short_hex_escape", R"($'\x4')",
				  R"(\x needs two hex digits)" }),
	case_name<bad_case>);

// The word is a std::string and not a char pointer because one case has a zero byte inside it,
// which would end a C string early.
struct token_case {
	const char *name;
	std::string word;
	std::string shown;
};

class token : public testing::TestWithParam<token_case>
{
};

TEST_P(token, error_lines_quote_it_safely)
{
	EXPECT_EQ(sim::quote_token(GetParam().word), GetParam().shown);
}

// Plain words come back in single quotes; a quote, a backslash or a control byte switches the
// whole word to the $'...' form. The control bytes case gives its length, 5, so that the zero byte
// and the z after it are kept. The limit of 40 counts bytes of the word, not characters shown: of
// 39 letters, \x02 and \x03, the first 40 bytes are shown with \x02 written out in full, and only
// \x03 is cut.
INSTANTIATE_TEST_SUITE_P(
	error_lines, token,
	testing::Values(
		token_case{ "plain_word", "0x1g", "'0x1g'" },
		token_case{ "empty_word", "", "''" },
		token_case{ "blank", "a b", "'a b'" },
		token_case{ "single_quote", "it's", R"($'it\'s')" },
		token_case{ "backslash", R"(a\b)", R"($'a\\b')" },
		token_case{ "newline_and_tab", "a\nb\tc", R"($'a\nb\tc')" },
		token_case{ "control_bytes", std::string("\x01\x7f\xff\0z", 5),
			    R"($'\x01\x7f\xff\x00z')" },
		/* Long ones are cut, and say how long they were. */
		token_case{ "forty_bytes_whole", std::string(40, 'a'),
			    "'" + std::string(40, 'a') + "'" },
		token_case{ "long_word_cut", std::string(100000, 'a'),
			    "'" + std::string(40, 'a') +
				    "'... (100000 bytes)" },
		token_case{ "long_word_cut_inside_an_escape",
			    std::string(39, 'a') + "\x02\x03",
			    "$'" + std::string(39, 'a') +
				    R"(\x02'... (41 bytes))" }),
	case_name<token_case>);

// A nonzero src picks take_src_id and zero picks take_dst_id. In a case that expects an error, src
// or dst is there only to make that choice: its value and left are not compared.
struct channel_case {
	const char *name;
	words given;
	uint32_t src;	 /* from take_src_id, or */
	uint32_t dst;	 /* from take_dst_id */
	size_t left;	 /* words not taken */
	const char *err; /* or the message */
};

class channel : public testing::TestWithParam<channel_case>
{
};

TEST_P(channel, is_taken_by_id_or_name)
{
	const channel_case &c = GetParam();
	// The functions take their words off the list they are given, so each test works on a copy,
	// and what remains in it is checked against left.
	words a = c.given;
	try {
		uint32_t id = c.src ? sim::take_src_id(a) : sim::take_dst_id(a);
		// Getting here means nothing was thrown, so a case that wanted a message fails at this
		// line.
		EXPECT_EQ(c.err, nullptr) << "no error";
		EXPECT_EQ(id, c.src ? c.src : c.dst);
		EXPECT_EQ(a.size(), c.left);
	} catch (const sim::input_error &e) {
		// This stops the test at an error nobody expected and prints its text, before the
		// comparison with a message that is not there.
		ASSERT_NE(c.err, nullptr) << e.what();
		EXPECT_STREQ(e.what(), c.err);
	}
}

// Fills the dst column of the source cases, where src is nonzero and dst is therefore not read.
const uint32_t DST = 0; /* a case of take_dst_id */

// A number after a driver's name may be an index or a full id: "enc 5" and "enc 0x105" both give
// 0x105. In { "vpu", "2", "enc0" } two words are taken and one is left. The refused 4 and 0x108
// lie one past the last channel of their driver. "none" has zero in src, so it is tried as a
// destination, and its id is 0.
INSTANTIATE_TEST_SUITE_P(
	records, channel,
	testing::Values(
		channel_case{ "vpu2", { "vpu2" }, 0x102, DST, 0, nullptr },
		channel_case{ "vpu_2_leaves_the_rest",
			      { "vpu", "2", "enc0" },
			      0x102,
			      DST,
			      1,
			      nullptr },
		channel_case{ "vpu_0x103",
			      { "vpu", "0x103" },
			      0x103,
			      DST,
			      0,
			      nullptr },
		channel_case{
			"src_0x102", { "0x102" }, 0x102, DST, 0, nullptr },
		/* Any other number goes to the module as it is. */
		channel_case{ "src_0x999_goes_as_it_is",
			      { "0x999" },
			      0x999,
			      DST,
			      0,
			      nullptr },
		channel_case{ "none", { "none" }, 0, 0, 0, nullptr },
		channel_case{ "vpu_4_is_no_channel",
			      { "vpu", "4" },
			      0x100,
			      DST,
			      0,
			      "'4' is not a channel of vpu: 0..3 or "
			      "0x100..0x103" },
		channel_case{ "vpu_without_its_channel",
			      { "vpu" },
			      0x100,
			      DST,
			      0,
			      "give the channel of vpu (vpu 0)" },
		channel_case{ "enc_0_is_no_source",
			      { "enc", "0" },
			      0x100,
			      DST,
			      0,
			      "'enc' names destinations, not a source" },
		channel_case{ "enc1_is_no_source",
			      { "enc1" },
			      0x100,
			      DST,
			      0,
			      "'enc1' is a destination, not a source" },
		channel_case{ "enc_5", { "enc", "5" }, 0, 0x105, 0, nullptr },
		channel_case{ "enc_0x105_leaves_the_rest",
			      { "enc", "0x105", "fd=3" },
			      0,
			      0x105,
			      1,
			      nullptr },
		channel_case{ "enc5", { "enc5" }, 0, 0x105, 0, nullptr },
		channel_case{ "dst_0x105", { "0x105" }, 0, 0x105, 0, nullptr },
		channel_case{ "vou", { "vou" }, 0, 0x500, 0, nullptr },
		channel_case{ "aux", { "aux" }, 0, 0x600, 0, nullptr },
		channel_case{ "enc_0x108_is_no_channel",
			      { "enc", "0x108" },
			      0,
			      0x100,
			      0,
			      "'0x108' is not a channel of enc: 0..7 or "
			      "0x100..0x107" },
		channel_case{ "vpu_0_is_no_destination",
			      { "vpu", "0" },
			      0,
			      0x100,
			      0,
			      "'vpu' names sources, not a destination" },
		channel_case{ "malformed_number",
			      { "0x1g" },
			      0,
			      0x100,
			      0,
			      "'0x1g' is not a number" }),
	case_name<channel_case>);

} /* namespace */
