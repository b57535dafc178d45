/* The public records' layout: every size and field offset, as drivers and
 * user space built on their own see them.  Records that cross into user
 * space are plain 32-bit words, so on every build they must come out the
 * same as on the 32-bit target; records that hold pointers are checked
 * against the target's layout where pointers are the target's width. */
#include <gtest/gtest.h>

#include <cstddef>

#include "media_process.h"

namespace
{

struct field_case {
	const char *name;
	size_t offset;
	size_t expected;
};

struct record_case {
	const char *name;
	size_t size;
	size_t align;
	size_t expected_size;
	size_t expected_align;
};

/* clang-format off */
#define FIELD(rec, f, at) field_case{ #rec "." #f, offsetof(rec, f), at }
#define RECORD(rec, size, align) \
	record_case{ #rec, sizeof(rec), alignof(rec), size, align }
/* clang-format on */

/* The same on every build: fixed-width words only. */
const field_case word_fields[] = {
	FIELD(media_pic_size, width, 0),
	FIELD(media_pic_size, height, 4),
	FIELD(media_bind_param, src, 0),
	FIELD(media_bind_param, dst, 4),
	FIELD(media_version, build_date, 0),
	FIELD(media_version, sw_version, 4),
	FIELD(media_version, hw_version, 8),
	FIELD(media_timeval, tv_sec, 0),
	FIELD(media_timeval, tv_usec, 4),
	FIELD(media_frmrate, last_time, 0),
	FIELD(media_frmrate, last_time.tv_sec, 0),
	FIELD(media_frmrate, last_time.tv_usec, 4),
	FIELD(media_frmrate, now_time, 8),
	FIELD(media_frmrate, now_time.tv_sec, 8),
	FIELD(media_frmrate, now_time.tv_usec, 12),
	FIELD(media_frmrate, meantime, 16),
	FIELD(media_frmrate, count, 20),
	FIELD(media_mem_pool, base, 0),
	FIELD(media_mem_pool, alt_base, 4),
	FIELD(media_mem_pool, size, 8),
	FIELD(media_mem_pool, used, 12),
	FIELD(media_mem_block, addr, 0),
	FIELD(media_mem_block, alt_addr, 4),
	FIELD(media_mem_block, size, 8),
};

const record_case word_records[] = {
	/* clang-format off */
	RECORD(media_pic_size, 8, 4),
	RECORD(media_bind_param, 8, 4),
	RECORD(media_version, 12, 4),
	RECORD(media_timeval, 8, 4),
	RECORD(media_frmrate, 24, 4),
	RECORD(media_mem_pool, 16, 4),
	RECORD(media_mem_block, 12, 4),
	/* clang-format on */
};

/* The target's layout of the records that hold pointers (32-bit
 * pointers, 4-byte aligned). */
const field_case target_pointer_fields[] = {
	FIELD(media_info, id, 0),	    FIELD(media_info, get, 4),
	FIELD(media_info, next, 8),	    FIELD(media_src_ops, bind, 0),
	FIELD(media_src_ops, unbind, 4),    FIELD(media_src_ops, getbind, 8),
	FIELD(media_src_ops, bind_aux, 12), FIELD(media_dst_ops, reserved, 0),
	FIELD(media_dst_ops, bind, 4),	    FIELD(media_dst_ops, unbind, 8),
	FIELD(media_dst_ops, getbind, 12),
};

const record_case target_pointer_records[] = {
	RECORD(media_info, 12, 4),
	RECORD(media_src_ops, 16, 4),
	RECORD(media_dst_ops, 16, 4),
};

#undef FIELD
#undef RECORD

void expect_fields(const field_case *cases, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(cases[i].offset, cases[i].expected);
	}
}

void expect_records(const record_case *cases, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		SCOPED_TRACE(cases[i].name);
		EXPECT_EQ(cases[i].size, cases[i].expected_size);
		EXPECT_EQ(cases[i].align, cases[i].expected_align);
	}
}

TEST(RecordLayout, WordRecordsMatchTheTargetOnEveryBuild)
{
	expect_fields(word_fields, std::size(word_fields));
	expect_records(word_records, std::size(word_records));
}

TEST(RecordLayout, PointerRecordsMatchTheTarget)
{
	if (sizeof(void *) != 4)
		GTEST_SKIP() << "pointers are " << sizeof(void *)
			     << " bytes here; the target's are 4";
	expect_fields(target_pointer_fields, std::size(target_pointer_fields));
	expect_records(target_pointer_records,
		       std::size(target_pointer_records));
}

/* Wherever pointers are wider, the tables still hold their four entries
 * in order with nothing between them, and a provider node still starts
 * with its id. */
TEST(RecordLayout, PointerRecordsKeepTheirOrderOnAnyWidth)
{
	const size_t p = sizeof(void *);
	EXPECT_EQ(offsetof(media_info, id), 0u);
	EXPECT_EQ(offsetof(media_info, get), p);
	EXPECT_EQ(offsetof(media_info, next), 2 * p);
	EXPECT_EQ(sizeof(media_info), 3 * p);
	EXPECT_EQ(offsetof(media_src_ops, bind_aux), 3 * p);
	EXPECT_EQ(sizeof(media_src_ops), 4 * p);
	EXPECT_EQ(offsetof(media_dst_ops, getbind), 3 * p);
	EXPECT_EQ(sizeof(media_dst_ops), 4 * p);
}

} /* namespace */
