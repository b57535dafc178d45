/* The channel registry: ids, slots, readiness. */
#include "media_manage/media_manage.h"
#include "support/fake_calls.h"
#include "support/host_fixture.h"

namespace
{

using Registry = LoadedTest;

struct id_case {
	media_chan_id id;
	int32_t src_ret; /* media_src_register with a table */
	int32_t dst_ret; /* media_dst_register with a table */
};

// Picks the ends of each valid range and their neighbours. Sources take 0x100 to 0x103,
// destinations 0x100 to 0x107 plus the single ids 0x500 and 0x600, so 0x104 is refused as a source
// but accepted as a destination.
const id_case id_cases[] = {
	{ 0x000, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
	{ 0x0ff, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
	{ 0x100, 0, 0 },
	{ 0x103, 0, 0 },
	{ 0x104, MEDIA_ERR_BAD_CHAN, 0 },
	{ 0x107, MEDIA_ERR_BAD_CHAN, 0 },
	{ 0x108, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
	{ 0x4ff, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
	{ 0x500, MEDIA_ERR_BAD_CHAN, 0 },
	{ 0x501, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
	{ 0x600, MEDIA_ERR_BAD_CHAN, 0 },
	{ 0x601, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
	{ 0x999, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
	{ 0xffffffff, MEDIA_ERR_BAD_CHAN, MEDIA_ERR_BAD_CHAN },
};

using RegistryIds = LoadedTableTest<id_case>;

TEST_P(RegistryIds, MapToSlotsOrAreRefused)
{
	const id_case &c = GetParam();
	// The same fake table serves every id, since the outcome may depend on the id alone.
	EXPECT_EQ(media_src_register(c.id, media_fake_src(0x100), 8, 8),
		  c.src_ret);
	// Unregistering applies the same id check as registering, hence the same expected value.
	EXPECT_EQ(media_src_unregister(c.id), c.src_ret);
	EXPECT_EQ(media_dst_register(c.id, media_fake_dst(0x100), 8, 8),
		  c.dst_ret);
	EXPECT_EQ(media_dst_unregister(c.id), c.dst_ret);
	/* A null table is refused before the id is looked at. */
	EXPECT_EQ(media_src_register(c.id, nullptr, 8, 8), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_dst_register(c.id, nullptr, 8, 8), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_fake_log(), media_fake_log_t{})
		<< "the registry calls no entry";
}

// The longest name, id_ffffffff, takes 12 bytes with its terminator.
std::string id_name(const ::testing::TestParamInfo<id_case> &info)
{
	char name[16];
	snprintf(name, sizeof(name), "id_%x", info.param.id);
	return name;
}

INSTANTIATE_TEST_SUITE_P(Ids, RegistryIds, ::testing::ValuesIn(id_cases),
			 id_name);

TEST_F(Registry, RegisteringAgainReplacesTableAndSize)
{
	ASSERT_EQ(media_src_register(0x101, media_fake_src(0x101), 640, 480),
		  0);
	ASSERT_EQ(media_src_register(0x101, media_fake_src(0x102), 320, 240),
		  0);
	// Channel 0x101 uses source slot 1, its offset from 0x100. Table and size must both come from
	// the second call.
	EXPECT_EQ(media_handle.src_ops[1], media_fake_src(0x102));
	EXPECT_EQ(media_handle.src_size[1].width, 320u);
	EXPECT_EQ(media_handle.src_size[1].height, 240u);

	ASSERT_EQ(
		media_dst_register(0x500, media_fake_dst(MEDIA_DST_VOU), 1, 2),
		0);
	ASSERT_EQ(media_dst_register(0x500, media_fake_dst(0x103), 3, 4), 0);
	// Destinations 0x100 to 0x107 fill slots 0 to 7, which puts 0x500 in slot 8.
	EXPECT_EQ(media_handle.dst_ops[8], media_fake_dst(0x103));
	EXPECT_EQ(media_handle.dst_size[8].width, 3u);
	EXPECT_EQ(media_handle.dst_size[8].height, 4u);
}

TEST_F(Registry, UnregisterClearsTheWholeSlotAndMayRepeat)
{
	ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE + 3, 640, 480), 0);
	ASSERT_EQ(media_fake_register_dst(0x103, 640, 480), 0);
	// The second round finds both slots already empty and must still succeed.
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(media_src_unregister(0x103), 0);
		EXPECT_EQ(media_dst_unregister(0x103), 0);
	}
	EXPECT_EQ(media_handle.src_ops[3], nullptr);
	EXPECT_EQ(media_handle.src_size[3].width, 0u);
	EXPECT_EQ(media_handle.src_size[3].height, 0u);
	EXPECT_EQ(media_handle.dst_ops[3], nullptr);
	EXPECT_EQ(media_handle.dst_size[3].width, 0u);
	EXPECT_EQ(media_handle.dst_size[3].height, 0u);
	EXPECT_EQ(check_dst_chan(0x103), MEDIA_ERR_BAD_CHAN);
	/* Never registered: still 0. */
	EXPECT_EQ(media_dst_unregister(0x600), 0);
}

struct ready_case {
	media_chan_id id;
	uint32_t w, h;
	int32_t ready;
};

using Readiness = LoadedTableTest<ready_case>;

TEST_P(Readiness, NeedsTableAndSizeButNotForAux)
{
	const ready_case &c = GetParam();
	// Registering accepts a zero width or height; the size is judged only when readiness is asked
	// for.
	ASSERT_EQ(media_fake_register_dst(c.id, c.w, c.h), 0);
	EXPECT_EQ(check_dst_chan(c.id), c.ready);
	ASSERT_EQ(media_dst_unregister(c.id), 0);
	// Holds for the 0x600 rows too: that destination is excused from having a size, but not from
	// having a table.
	EXPECT_EQ(check_dst_chan(c.id), MEDIA_ERR_BAD_CHAN);
}

// One zero dimension is enough to make a destination unready, as 0x107 at 0x480 and 0x104 at 640x0
// show, while 0x600 is ready even at 0x0.
const ready_case ready_cases[] = {
	{ 0x100, 640, 480, 0 },
	{ 0x105, 1, 1, 0 },
	{ 0x107, 0, 480, MEDIA_ERR_BAD_CHAN },
	{ 0x104, 640, 0, MEDIA_ERR_BAD_CHAN },
	{ 0x500, 0, 0, MEDIA_ERR_BAD_CHAN },
	{ 0x500, 0, 1, MEDIA_ERR_BAD_CHAN },
	{ 0x500, 720, 576, 0 },
	{ 0x600, 0, 0, 0 },
	{ 0x600, 5, 0, 0 },
};

// The size is part of the name because ids repeat and GoogleTest needs unique names: 0x500 at
// 720x576 becomes id_500_720x576.
std::string ready_name(const ::testing::TestParamInfo<ready_case> &info)
{
	char name[32];
	snprintf(name, sizeof(name), "id_%x_%ux%u", info.param.id, info.param.w,
		 info.param.h);
	return name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, Readiness, ::testing::ValuesIn(ready_cases),
			 ready_name);

TEST_F(Registry, OnlyDestinationIdsCanBeReady)
{
	EXPECT_EQ(check_dst_chan(0x108), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(check_dst_chan(0), MEDIA_ERR_BAD_CHAN);
}

TEST_F(Registry, OpeningTheDeviceForgetsEveryChannel)
{
	register_full_graph();
	// Shows that the graph really was registered; otherwise the refusals after the open would
	// prove nothing.
	ASSERT_EQ(check_dst_chan(MEDIA_DST_AUX), 0);

	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	// These are all ten destination ids. The source slots have no such check here, so their table
	// pointers are inspected directly.
	for (media_chan_id id : { 0x100u, 0x101u, 0x102u, 0x103u, 0x104u,
				  0x105u, 0x106u, 0x107u, 0x500u, 0x600u })
		EXPECT_EQ(check_dst_chan(id), MEDIA_ERR_BAD_CHAN);
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		EXPECT_EQ(media_handle.src_ops[n], nullptr);
	// The open drops the tables without calling an unbind or any other entry in them.
	EXPECT_EQ(media_fake_log(), media_fake_log_t{}) << "no driver is told";
	EXPECT_EQ(host_close(fd), 0);
}

TEST_F(Registry, RegistrationFunctionsAreExported)
{
	for (const char *name :
	     { "media_src_register", "media_src_unregister",
	       "media_dst_register", "media_dst_unregister" })
		EXPECT_EQ(host_symbol_exported(name), 1) << name;
	// These two are for use inside the module and must stay out of the export table.
	EXPECT_EQ(host_symbol_exported("check_dst_chan"), 0);
	EXPECT_EQ(host_symbol_exported("media_bind"), 0);
}

} /* namespace */
