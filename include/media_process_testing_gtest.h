/*
 * media_process_testing_gtest: the recording fake's call log in GoogleTest.
 *
 * Failed comparisons print calls as the fake writes them
 * ("enc1.bind(vpu0, enc1) = 0"), and media_fake_log() gives the whole log
 * as a vector, so that one EXPECT_EQ asserts order, tables, results and
 * count at once:
 *
 *	EXPECT_EQ(media_fake_log(), (media_fake_log_t{
 *		{ MEDIA_FAKE_DST_BIND, &my_vpu_ops, media_fake_dst(0x101), 0 },
 *	}));
 *
 * C++ only; include it after <gtest/gtest.h> or on its own.
 */
#ifndef MEDIA_PROCESS_TESTING_GTEST_H
#define MEDIA_PROCESS_TESTING_GTEST_H

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "media_process_testing.h"

using media_fake_log_t = std::vector<media_fake_call>;

/* Found by GoogleTest next to the record's type. */
inline void PrintTo(const media_fake_call &call, std::ostream *os)
{
	char text[128];
	media_fake_call_format(&call, text, sizeof(text));
	*os << text;
}

/* The calls the log holds, in order; a log that lost calls ends in a
 * record of entry 0 whose result is the number lost, so that it compares
 * unequal to any list of real calls and says why. */
inline media_fake_log_t media_fake_log()
{
	media_fake_log_t calls;
	for (unsigned i = 0; i < media_fake_call_count(); i++)
		calls.push_back(*media_fake_call_at(i));
	if (media_fake_calls_lost())
		calls.push_back({ 0, nullptr, nullptr,
				  (int32_t)media_fake_calls_lost() });
	return calls;
}

using media_fake_io_log_t = std::vector<media_fake_io>;

inline void PrintTo(const media_fake_io &io, std::ostream *os)
{
	char text[64];
	media_fake_io_format(&io, text, sizeof(text));
	*os << text;
}

/* The register accesses the log holds, in order; a log that lost some
 * ends in a record of kind 0 whose value is the number lost. */
inline media_fake_io_log_t media_fake_io_log()
{
	media_fake_io_log_t accesses;
	for (unsigned i = 0; i < media_fake_io_count(); i++)
		accesses.push_back(*media_fake_io_at(i));
	if (media_fake_io_lost())
		accesses.push_back({ 0, 0, 0, (uint32_t)media_fake_io_lost() });
	return accesses;
}

#endif /* MEDIA_PROCESS_TESTING_GTEST_H */
