/* The version data: the build date as 0xYYYYMMDD and the version record
 * with its log banner. */
#include <cstdio>
#include <cstring>
#include <string>

#include "media_manage/media_manage.h"
#include "support/host_fixture.h"

namespace
{

struct date_case {
	const char *text;
	uint32_t number;
};

const date_case date_cases[] = {
	/* The build tools' form: "Mmm dd yyyy", a space for a tens digit. */
	{ "Jan  7 2015", 0x20150107 },
	{ "Aug  7 2015", 0x20150807 },
	{ "Oct 14 2016", 0x20161014 },
	{ "Dec 31 2019", 0x20191231 },
	/* Every month name, in both one- and two-digit months. */
	{ "Jan 15 2021", 0x20210115 },
	{ "Feb 15 2021", 0x20210215 },
	{ "Mar 15 2021", 0x20210315 },
	{ "Apr 15 2021", 0x20210415 },
	{ "May 15 2021", 0x20210515 },
	{ "Jun 15 2021", 0x20210615 },
	{ "Jul 15 2021", 0x20210715 },
	{ "Aug 15 2021", 0x20210815 },
	{ "Sep 15 2021", 0x20210915 },
	{ "Oct 15 2021", 0x20211015 },
	{ "Nov 15 2021", 0x20211115 },
	{ "Dec 15 2021", 0x20211215 },
	/* Days of ten and more are copied as written, a written zero too. */
	{ "Mar 10 2018", 0x20180310 },
	{ "Mar 20 2018", 0x20180320 },
	{ "Mar 07 2018", 0x20180307 },
	/* A month name not in the table reads 00; names are case-sensitive
	 * and whole. */
	{ "Xyz 31 2019", 0x20190031 },
	{ "jan 31 2019", 0x20190031 },
	{ "JAN 31 2019", 0x20190031 },
	{ "Ja  31 2019", 0x20190031 },
	/* Nothing is range-checked: digits are packed as they stand. */
	{ "Feb 99 9999", 0x99990299 },
	{ "Jan 00 0000", 0x00000100 },
	/* A tens place that is neither digit nor space also reads 0. */
	{ "Jan x7 2015", 0x20150107 },
	/* Non-digits are skipped, so the digits after them move up. */
	{ "Jan 3x 2015", 0x20150130 },
	{ "Jan 07 20a5", 0x20501070 },
	/* Only the first 15 characters are looked at. */
	{ "Jan  7 2015 and a long tail after it", 0x20150107 },
	/* Short texts: the year stops at the first missing character. */
	{ "", 0 },
	{ "J", 0 },
	{ "Jan", 0 },
	{ "Jan  7", 0 },
	{ "Jan  7 ", 0 },
	{ "Jan  7 2", 0x20000000 },
	{ "Jan  7 201", 0x20100000 },
	{ "           ", 0x00000000 },
};

void PrintTo(const date_case &c, std::ostream *os)
{
	*os << '"' << c.text << '"';
}

class DateText : public ::testing::TestWithParam<date_case>
{
};

TEST_P(DateText, ToNumber)
{
	const date_case &c = GetParam();
	EXPECT_EQ(media_date_to_number(c.text), c.number)
		<< std::hex << media_date_to_number(c.text);
}

/* The text as a name, '_' for each sign that is neither letter nor digit;
 * a text of blanks alone is named by its length. */
std::string date_name(const ::testing::TestParamInfo<date_case> &p)
{
	std::string text = p.param.text, name;
	if (text.empty())
		return "empty";
	if (text.find_first_not_of(' ') == std::string::npos)
		return "blanks_" + std::to_string(text.size());
	for (char c : text)
		name += isalnum((unsigned char)c) ? c : '_';
	return name;
}

INSTANTIATE_TEST_SUITE_P(Dates, DateText, ::testing::ValuesIn(date_cases),
			 date_name);

TEST(Version, SingleDigitDaysReadWithALeadingZero)
{
	for (int day = 1; day <= 9; day++) {
		char text[16];
		snprintf(text, sizeof(text), "Sep %2d 2023", day);
		SCOPED_TRACE(text);
		EXPECT_EQ(media_date_to_number(text), 0x20230900u + day);
	}
}

/* True when every nibble is a decimal digit and month and day are in
 * range: the number of a real date. */
bool is_date_number(uint32_t n)
{
	for (int shift = 0; shift < 32; shift += 4)
		if (((n >> shift) & 0xf) > 9)
			return false;
	uint32_t month = ((n >> 12) & 0xf) * 10 + ((n >> 8) & 0xf);
	uint32_t day = ((n >> 4) & 0xf) * 10 + (n & 0xf);
	return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

TEST(Version, BuildDateIsTheCompilersDate)
{
	uint32_t first = _GetDateFromCompiler();
	/* Module and tests are built together, so on the same day. */
	EXPECT_EQ(first, media_date_to_number(__DATE__))
		<< std::hex << first << " for " << __DATE__;
	EXPECT_TRUE(is_date_number(first)) << std::hex << first;
	EXPECT_EQ(_GetDateFromCompiler(), first);
}

class VersionRecord : public LoadedTest
{
};

std::string hex(uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "%x", v);
	return buf;
}

TEST_F(VersionRecord, FillsRecordAndWritesBannerWithoutLevel)
{
	media_version rec;
	memset(&rec, 0xa5, sizeof(rec));

	EXPECT_EQ(media_get_version(&rec), 0);

	uint32_t date = _GetDateFromCompiler();
	EXPECT_EQ(rec.build_date, date);
	EXPECT_EQ(rec.sw_version, 26);
	EXPECT_EQ(rec.hw_version, 1);

	const std::string rule(47, '-');
	const std::vector<log_entry> banner = {
		{ -1, rule },
		{ -1, "HARDWARE VERSION : 1" },
		{ -1, "SOFTWARE VERSION : 26" },
		{ -1, "THIS VERSION BUILD ON " + hex(date) },
		{ -1, "Quillmere Co., Ltd." },
		{ -1, rule },
	};
	EXPECT_EQ(log_lines(), banner);
	/* No marker anywhere in the raw text either. */
	EXPECT_EQ(std::string(host_log()),
		  rule +
			  "\nHARDWARE VERSION : 1\nSOFTWARE VERSION : 26\n"
			  "THIS VERSION BUILD ON " +
			  hex(date) + "\nQuillmere Co., Ltd.\n" + rule + "\n");
}

TEST_F(VersionRecord, EachCallWritesTheBannerAgain)
{
	media_version a, b;
	ASSERT_EQ(media_get_version(&a), 0);
	ASSERT_EQ(media_get_version(&b), 0);
	EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
	EXPECT_EQ(log_lines().size(), 12u);
}

TEST(Version, NotExportedToDrivers)
{
	EXPECT_EQ(host_symbol_exported("_GetDateFromCompiler"), 0);
	EXPECT_EQ(host_symbol_exported("media_get_version"), 0);
	EXPECT_EQ(host_symbol_exported("media_date_to_number"), 0);
}

} /* namespace */
