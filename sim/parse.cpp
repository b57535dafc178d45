/*
 * Turns words from the command line into integers, picture sizes and channel ids, and turns ids
 * back into text. The unsigned parsers share one checked digit loop, which the signed parser
 * reaches after stripping its sign. Channel words are tried as names first and fall through to
 * that number parser only if they look numeric. The take functions consume words from the front of
 * a list and hand a single word to the same id parsers. Bad input leaves by an input_error that
 * quotes a word, so callers get no error value.
 */
#include "parse.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "media_process.h"

namespace sim
{

namespace
{

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/* Digits of a number without its sign; false when they are none or not
 * all digits, or when the value passes max. */
bool parse_magnitude(const std::string &s, uint64_t max, uint64_t &out)
{
	unsigned base = 10;
	size_t i = 0;
	// A bare "0x" stays decimal and fails at the x. A leading zero does not mean octal: "010" is
	// 10.
	if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		i = 2;
	}
	if (i == s.size())
		return false;
	uint64_t v = 0;
	for (; i < s.size(); i++) {
		int d = hex_digit(s[i]);
		// Hex letters come back as 10 to 15, so this also rejects them in a decimal number.
		if (d < 0 || (unsigned)d >= base)
			return false;
		// Tested before multiplying, so v cannot wrap. With max 4294967295 and v 429496729, a next
		// digit of 5 passes, while 6 lowers the limit to 429496728 and throws. Max must be at
		// least 15, or the subtraction itself would wrap.
		if (v > (max - (uint64_t)d) / base)
			throw input_error(quote_token(s) + " is out of range");
		v = v * base + (uint64_t)d;
	}
	out = v;
	return true;
}

uint64_t parse_unsigned(const std::string &word, uint64_t max)
{
	uint64_t v;
	if (!word.empty() && word[0] == '-')
		throw input_error(quote_token(word) +
				  " is negative; give 0 or more");
	if (word.empty() || word[0] == '+' || !parse_magnitude(word, max, v))
		throw input_error(quote_token(word) + " is not a number");
	return v;
}

/* Whether a word is meant as a number, right or wrong: it begins with a
 * digit or a sign.  Any other word in a channel's place is a name. */
bool meant_as_number(const std::string &word)
{
	// The cast matters because isdigit is undefined for negative char values other than EOF.
	return !word.empty() && (isdigit((unsigned char)word[0]) ||
				 word[0] == '-' || word[0] == '+');
}

/* vpu0..vpu3, enc0..enc7: the channel number, or -1. */
int numbered_name(const std::string &word, const char *prefix, int count)
{
	std::string p(prefix);
	// Exactly one character may follow the prefix, so count can be at most 10 and "vpu01" is no
	// name.
	if (word.size() != p.size() + 1 || word.compare(0, p.size(), p) != 0)
		return -1;
	int n = word.back() - '0';
	return n >= 0 && n < count ? n : -1;
}

} /* namespace */

uint32_t parse_u32(const std::string &word)
{
	return (uint32_t)parse_unsigned(word,
					std::numeric_limits<uint32_t>::max());
}

uint64_t parse_u64(const std::string &word)
{
	return parse_unsigned(word, std::numeric_limits<uint64_t>::max());
}

int32_t parse_i32(const std::string &word)
{
	bool negative = !word.empty() && word[0] == '-';
	std::string digits = negative ? word.substr(1) : word;
	uint64_t v;
	// The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
	uint64_t max = negative ? 0x80000000u : 0x7fffffffu;
	if (digits.empty() || digits[0] == '-' || digits[0] == '+' ||
	    !parse_magnitude(digits, max, v))
		throw input_error(quote_token(word) + " is not a number");
	// Negated in 64 bits, since 2147483648 has no positive int32_t form.
	return negative ? (int32_t)(-(int64_t)v) : (int32_t)v;
}

pic_size parse_size(const std::string &word)
{
	/* Decimal both sides, so that 0x0 reads as 0 by 0. */
	size_t x = word.find_first_of("xX");
	bool ok = x != std::string::npos && x > 0 && x + 1 < word.size();
	// Only the first x may be a non-digit, so "1x2x3" fails, and neither half can carry a 0x
	// prefix into parse_u32.
	for (size_t i = 0; ok && i < word.size(); i++)
		ok = i == x || isdigit((unsigned char)word[i]);
	if (!ok)
		throw input_error(quote_token(word) +
				  " is not a size like 1280x720");
	return { parse_u32(word.substr(0, x)), parse_u32(word.substr(x + 1)) };
}

uint32_t parse_src_id(const std::string &word)
{
	int n = numbered_name(word, "vpu", MEDIA_VPU_CHAN_NUM);
	if (n >= 0)
		return MEDIA_CHAN_BASE + (uint32_t)n;
	if (word == "none")
		return 0;
	if (word == "vou" || word == "aux" ||
	    numbered_name(word, "enc", MEDIA_ENC_CHAN_NUM) >= 0)
		throw input_error(quote_token(word) +
				  " is a destination, not a source");
	if (!meant_as_number(word))
		throw input_error(quote_token(word) +
				  " is not a channel (vpu0..vpu3, none, or an "
				  "id)");
	// A numeric id is passed on as given, whether or not it belongs to a source channel.
	return parse_u32(word);
}

uint32_t parse_dst_id(const std::string &word)
{
	int n = numbered_name(word, "enc", MEDIA_ENC_CHAN_NUM);
	if (n >= 0)
		return MEDIA_CHAN_BASE + (uint32_t)n;
	if (word == "vou")
		return MEDIA_DST_VOU;
	if (word == "aux")
		return MEDIA_DST_AUX;
	if (word == "none")
		return 0;
	if (numbered_name(word, "vpu", MEDIA_VPU_CHAN_NUM) >= 0)
		throw input_error(quote_token(word) +
				  " is a source, not a destination");
	if (!meant_as_number(word))
		throw input_error(quote_token(word) +
				  " is not a channel (enc0..enc7, vou, aux, "
				  "none, or an id)");
	return parse_u32(word);
}

namespace
{

/* After a driver's name: its channel by number (0..count-1) or by id. */
uint32_t driver_channel(const std::string &driver, const std::string &word,
			int count)
{
	uint32_t n = parse_u32(word);
	if (n < (uint32_t)count)
		return MEDIA_CHAN_BASE + n;
	// Unsigned subtraction checks both ends at once: an id below the base wraps to a huge value
	// and fails. With base 0x100 and count 8, 0x105 gives 5 and passes.
	if (n - MEDIA_CHAN_BASE < (uint32_t)count)
		return n;
	throw input_error(quote_token(word) + " is not a channel of " + driver +
			  ": 0.." + std::to_string(count - 1) + " or " +
			  hex(MEDIA_CHAN_BASE) + ".." +
			  hex(MEDIA_CHAN_BASE + count - 1));
}

uint32_t take_id(std::vector<std::string> &a, const char *own, int own_count,
		 const char *other, const char *other_is,
		 uint32_t (*one)(const std::string &))
{
	if (a.empty())
		throw input_error("a channel is missing");
	// Copied before the erase, which would invalidate a reference to the front. The words are gone
	// from the list even if parsing them then throws.
	std::string word = a.front();
	a.erase(a.begin());
	if (word == own) {
		if (a.empty())
			throw input_error("give the channel of " + word + " (" +
					  word + " 0)");
		std::string n = a.front();
		a.erase(a.begin());
		return driver_channel(word, n, own_count);
	}
	if (word == other)
		throw input_error(quote_token(word) + other_is);
	return one(word);
}

} /* namespace */

uint32_t take_src_id(std::vector<std::string> &a)
{
	return take_id(a, "vpu", MEDIA_VPU_CHAN_NUM, "enc",
		       " names destinations, not a source", parse_src_id);
}

uint32_t take_dst_id(std::vector<std::string> &a)
{
	return take_id(a, "enc", MEDIA_ENC_CHAN_NUM, "vpu",
		       " names sources, not a destination", parse_dst_id);
}

std::string hex(uint64_t value)
{
	char buf[24];
	snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)value);
	// Zero is special-cased because the format would give "0x0".
	return value ? buf : "0";
}

std::string hex32(uint32_t value)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "0x%08x", value);
	return buf;
}

std::string hex64(uint64_t value)
{
	char buf[24];
	snprintf(buf, sizeof(buf), "0x%016llx", (unsigned long long)value);
	return buf;
}

std::string src_id_text(uint32_t id)
{
	if (id == 0)
		return "0 (none)";
	// Ids below the base wrap and fall through to plain hex, as do those past the last channel.
	if (id - MEDIA_CHAN_BASE < MEDIA_VPU_CHAN_NUM)
		return hex(id) + " (vpu" +
		       std::to_string(id - MEDIA_CHAN_BASE) + ")";
	return hex(id);
}

std::string dst_id_text(uint32_t id)
{
	if (id == 0)
		return "0 (none)";
	// Source and destination channels share one number range, so 0x100 is enc0 here but vpu0 in
	// src_id_text.
	if (id - MEDIA_CHAN_BASE < MEDIA_ENC_CHAN_NUM)
		return hex(id) + " (enc" +
		       std::to_string(id - MEDIA_CHAN_BASE) + ")";
	if (id == MEDIA_DST_VOU)
		return hex(id) + " (vou)";
	if (id == MEDIA_DST_AUX)
		return hex(id) + " (aux)";
	return hex(id);
}

std::string bind_record_text(uint32_t src, uint32_t dst, bool named)
{
	// Each id goes to the formatter for its own side; swapping them would print the wrong channel
	// names.
	if (named)
		return "{src " + src_id_text(src) + ", dst " +
		       dst_id_text(dst) + "}";
	return "{src " + hex(src) + ", dst " + hex(dst) + "}";
}

} /* namespace sim */
