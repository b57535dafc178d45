/* The control device /dev/media_process: its four commands with records in
 * the caller's memory, and the reset that every open makes. */
#include <cstring>
#include <tuple>

#include "media_manage/media_manage.h"
#include "support/fake_calls.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

// Sends commands to the opened device through ioctl and compares the returned code, the caller's
// record and the calls that reached the fake drivers. The fixture opens the device first and
// registers channels second, because an open clears the tables, and then empties the log so that a
// test sees its own lines. Many records sit on fault_pages, read-only or ending right before an
// unmapped page, so that a copy that is too long or unwanted shows up as -14. Getbind runs from a
// table of cases, and the last two tests open the device a second time to see what open and close
// do to shared state.
const unsigned int all_cmds[] = { MEDIA_IOC_BIND, MEDIA_IOC_UNBIND,
				  MEDIA_IOC_GETBIND, MEDIA_IOC_GET_VERSION };

// Hex digits without prefix or padding, so 26 gives "1a"; 16 bytes hold the eight digits a
// uint32_t can need and the terminator.
std::string hex(uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "%x", v);
	return buf;
}

// The lines a successful version command logs, each expected at level -1. The date is computed at
// run time because it depends on the build; the versions 1 and 26 are the same numbers the command
// puts in the record.
std::vector<log_entry> banner()
{
	const std::string rule(47, '-');
	return {
		{ -1, rule },
		{ -1, "HARDWARE VERSION : 1" },
		{ -1, "SOFTWARE VERSION : 26" },
		{ -1, "THIS VERSION BUILD ON " + hex(_GetDateFromCompiler()) },
		{ -1, "Quillmere Co., Ltd." },
		{ -1, rule },
	};
}

/* The device open, with VPU channels 0 to 2 and encoder channels 0 to 7
 * registered at one size, and the VOU; the log cleared. */
class ControlDevice : public LoadedTest
{
protected:
	void SetUp() override
	{
		LoadedTest::SetUp();
		fd = host_open(MEDIA_DEVICE_PATH);
		ASSERT_GE(fd, 0);
		// These registrations must follow the open above: done earlier, they would be wiped by it.
		// Source channel 3 is left out on purpose, as tests use 0x103 as an unregistered source.
		for (unsigned n = 0; n < 3; n++)
			ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE + n,
							  640, 480),
				  0);
		for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++)
			ASSERT_EQ(media_fake_register_dst(MEDIA_CHAN_BASE + n,
							  640, 480),
				  0);
		ASSERT_EQ(media_fake_register_dst(MEDIA_DST_VOU, 640, 480), 0);
		// The open logs a line of its own, which would break the tests that expect an empty log.
		host_log_clear();
	}

	long ioctl(unsigned int cmd, const void *arg)
	{
		return host_ioctl(fd, cmd, (unsigned long)(uintptr_t)arg);
	}

	// Stays -1 until SetUp has opened the device.
	int fd = -1;
};

bool same(const media_bind_param &a, const media_bind_param &b)
{
	return a.src == b.src && a.dst == b.dst;
}

// The code is judged before the argument: a null pointer gives MEDIA_ERR_FAILED here, while with a
// known command it gives MEDIA_ERR_NULL_PTR.
TEST_F(ControlDevice, CodesOutsideTheTableFailWhateverTheArgument)
{
	const unsigned int codes[] = {
		0xc0044d04, 0xc0044cff, 0,	    0xffffffff, 0x40044d00,
		0x80044d00, 0xc0084d00, 0xc0044e00, 0x00004d00, 0xc0044d10,
	};
	fault_pages pages;
	// Both ids are registered and can be bound, so with this argument the code alone is left as a
	// cause of failure.
	media_bind_param rec = { 0x100, 0x101 };
	const void *args[] = { nullptr, (const void *)16, pages.fault(), &rec };

	for (unsigned int code : codes) {
		for (const void *arg : args) {
			SCOPED_TRACE(testing::Message()
				     << std::hex << "code 0x" << code << " arg "
				     << arg);
			EXPECT_EQ(ioctl(code, arg), MEDIA_ERR_FAILED);
		}
	}
	EXPECT_TRUE(same(rec, { 0x100, 0x101 }));
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_STREQ(host_log(), "");
}

TEST_F(ControlDevice, NullArgumentIsRefusedForEveryCommand)
{
	for (unsigned int cmd : all_cmds) {
		SCOPED_TRACE(testing::Message() << std::hex << "cmd 0x" << cmd);
		EXPECT_EQ(ioctl(cmd, nullptr), MEDIA_ERR_NULL_PTR);
	}
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_STREQ(host_log(), "") << "not even the version banner";
}

struct getbind_case {
	const char *what;
	media_bind_param in;
	// 0 selects the success checks; another value must reach the caller unchanged.
	int32_t ret;
	media_bind_param out; /* what the caller reads after success */
	// Driver calls expected, the same for both kinds of record; empty when the request is refused
	// before a driver is asked.
	media_fake_log_t calls;
};

/* Each case twice: with a writable record, and with a read-only one, where
 * a success cannot be copied back out and a failure must not try. */
class GetbindCopies
    : public ControlDevice,
      public ::testing::WithParamInterface<std::tuple<getbind_case, bool>>
{
protected:
	void SetUp() override
	{
		ControlDevice::SetUp();
		// Both ends are set by hand because no bind is made here: 0x100 and 0x105 name each other,
		// so the pair can be queried from either side.
		media_fake_src_set_peer(0x100, media_fake_dst(0x105));
		media_fake_dst_set_peer(0x105, media_fake_src(0x100));
		media_fake_src_set_peer(0x101, media_fake_dst(MEDIA_DST_VOU));
		media_fake_set_result(0x102, MEDIA_FAKE_SRC_GETBIND, -1234);
		/* A table no slot holds. */
		media_fake_dst_set_peer(0x106, media_fake_src(0x103));
	}
};

TEST_P(GetbindCopies, TheRecordBackOnlyOnSuccess)
{
	const auto &[c, read_only] = GetParam();
	fault_pages pages;
	// The record has to be filled before the page is made read-only, or this write would itself
	// fault.
	auto *rec = reinterpret_cast<media_bind_param *>(pages.ok());
	*rec = c.in;
	if (read_only)
		pages.read_only();

	long ret = ioctl(MEDIA_IOC_GETBIND, rec);
	// The lookup succeeded but its answer cannot be delivered, so the caller gets -14 and finds
	// its record as it was.
	if (c.ret == 0 && read_only) {
		EXPECT_EQ(ret, -14);
		EXPECT_TRUE(same(*rec, c.in));
	} else if (c.ret == 0) {
		EXPECT_EQ(ret, 0);
		EXPECT_TRUE(same(*rec, c.out))
			<< std::hex << rec->src << "," << rec->dst;
	} else {
		// With a read-only record this also shows that no copy back was tried: one would have
		// turned c.ret into -14.
		EXPECT_EQ(ret, c.ret);
		EXPECT_TRUE(same(*rec, c.in));
	}
	// Checked for the read-only record too: the driver is asked before the copy out fails.
	EXPECT_EQ(media_fake_log(), c.calls);
	EXPECT_STREQ(host_log(), "");
}

// Rows that fail leave the out record empty, since it is compared only after success. An unbound
// end is a success whose other word stays 0, as for 0x107.
const getbind_case getbind_cases[] = {
	{ "from the source",
	  { 0x100, 0 },
	  0,
	  { 0x100, 0x105 },
	  { src_getbind(0x100) } },
	{ "from the destination",
	  { 0, 0x105 },
	  0,
	  { 0x100, 0x105 },
	  { dst_getbind(0x105) } },
	{ "bound to the VOU",
	  { 0x101, 0 },
	  0,
	  { 0x101, 0x500 },
	  { src_getbind(0x101) } },
	{ "not bound", { 0, 0x107 }, 0, { 0, 0x107 }, { dst_getbind(0x107) } },
	{ "neither end", { 0, 0 }, MEDIA_ERR_BAD_PARAM, {}, {} },
	{ "both ends", { 0x100, 0x105 }, MEDIA_ERR_BAD_PARAM, {}, {} },
	{ "unregistered source", { 0x103, 0 }, MEDIA_ERR_BAD_CHAN, {}, {} },
	{ "driver refuses",
	  { 0x102, 0 },
	  -1234,
	  {},
	  { src_getbind(0x102, -1234) } },
	{ "unknown peer table",
	  { 0, 0x106 },
	  MEDIA_ERR_FAILED,
	  {},
	  { dst_getbind(0x106) } },
};

// Test names may hold only letters, digits and underscores, so "not bound" with true becomes
// "not_bound_into_a_read_only_record".
std::string getbind_name(
	const ::testing::TestParamInfo<std::tuple<getbind_case, bool>> &info)
{
	std::string name = std::get<0>(info.param).what;
	name += std::get<1>(info.param) ? " into a read-only record"
					: " into a writable record";
	// The cast matters because isalnum is undefined for negative char values.
	for (char &ch : name)
		if (!isalnum((unsigned char)ch))
			ch = '_';
	return name;
}

// Nine cases by two kinds of record make 18 tests.
INSTANTIATE_TEST_SUITE_P(Records, GetbindCopies,
			 ::testing::Combine(::testing::ValuesIn(getbind_cases),
					    ::testing::Bool()),
			 getbind_name);

TEST_F(ControlDevice, UnbindReadsOnlyTheSourceWord)
{
	fault_pages pages;
	/* The record's 4 bytes end right before the unmapped page. */
	auto *src = reinterpret_cast<media_chan_id *>(pages.tail(4));
	*src = 0x101;
	pages.read_only(); /* and nothing is written back */

	// Reading a full 8-byte bind record from here would run into the unmapped page and give -14.
	EXPECT_EQ(ioctl(MEDIA_IOC_UNBIND, src), 0);
	EXPECT_EQ(media_fake_log(), media_fake_log_t{ src_unbind(0x101) });
	EXPECT_EQ(*src, 0x101u);

	media_fake_log_clear();
	// The second word is a valid source id, the first is not registered: the error shows that the
	// first word decides.
	media_bind_param rec = { 0x103, 0x101 };
	EXPECT_EQ(ioctl(MEDIA_IOC_UNBIND, &rec), MEDIA_ERR_BAD_CHAN);
	EXPECT_TRUE(same(rec, { 0x103, 0x101 }));
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
}

TEST_F(ControlDevice, BindTakesBothWordsAndWritesNothingBack)
{
	fault_pages pages;
	auto *rec = reinterpret_cast<media_bind_param *>(pages.tail(8));
	*rec = { 0x100, 0x101 };
	pages.read_only();

	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, rec), 0);
	// Order counts in this comparison: the destination's driver is called before the source's.
	EXPECT_EQ(media_fake_log(),
		  (media_fake_log_t{ dst_bind(0x100, 0x101),
				     src_bind(0x100, 0x101) }));
	EXPECT_TRUE(same(*rec, { 0x100, 0x101 }));
	EXPECT_STREQ(host_log(), "");
}

TEST_F(ControlDevice, BindRefusalsAndDriverCodesReachTheCaller)
{
	// Both ends are registered at the same size, so it is the pairing that is refused, and before
	// either driver is called.
	media_bind_param rec = { 0x102, 0x100 };
	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, &rec), MEDIA_ERR_BIND_ILLEGAL);
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_TRUE(same(rec, { 0x102, 0x100 }));
	EXPECT_STREQ(host_log(), "");

	media_fake_set_result(0x104, MEDIA_FAKE_DST_BIND, -77);
	rec = { 0x101, 0x104 };
	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, &rec), -77);
	// The destination's failure ends the bind: no src_bind follows it in the log.
	EXPECT_EQ(media_fake_log(),
		  media_fake_log_t{ dst_bind(0x101, 0x104, -77) });
	EXPECT_TRUE(same(rec, { 0x101, 0x104 }));
}

TEST_F(ControlDevice, GetVersionFillsTheCallersRecord)
{
	fault_pages pages;
	/* The 12 bytes end right before the unmapped page. */
	auto *rec = reinterpret_cast<media_version *>(pages.tail(12));
	// The fill makes a field the command failed to write stand out from the expected values.
	memset(rec, 0xa5, sizeof(*rec));

	EXPECT_EQ(ioctl(MEDIA_IOC_GET_VERSION, rec), 0);
	EXPECT_EQ(rec->build_date, _GetDateFromCompiler());
	EXPECT_EQ(rec->sw_version, 26);
	EXPECT_EQ(rec->hw_version, 1);
	EXPECT_EQ(log_lines(), banner());
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
}

struct bad_record_case {
	unsigned int cmd;
	const char *where;
	const void *addr;
};

TEST_F(ControlDevice, UnreadableRecordsFailBeforeAnyDriverIsCalled)
{
	fault_pages pages;
	/* The readable start of the straddling records: a source id that
	 * would be bound, unbound or queried if the rest could be read. */
	const media_bind_param bind = { 0x100, 0x100 };
	// Both words are 0x100, so a record starting at tail(4) also begins with a valid id before it
	// runs into the unmapped page.
	memcpy(pages.tail(8), &bind, sizeof(bind));
	char before[8];
	memcpy(before, pages.tail(8), sizeof(before));
	// Four bytes below the top of the address space: an 8-byte record from here runs past the end,
	// and a 4-byte one ends exactly on it.
	const void *wrap = (const void *)(~(uintptr_t)0 - 3);

	const bad_record_case cases[] = {
		{ MEDIA_IOC_BIND, "first page", (const void *)16 },
		{ MEDIA_IOC_BIND, "last byte of the first page",
		  (const void *)4095 },
		{ MEDIA_IOC_BIND, "unmapped page", pages.fault() },
		{ MEDIA_IOC_BIND, "straddles by 4", pages.tail(4) },
		{ MEDIA_IOC_BIND, "straddles by 1", pages.tail(7) },
		{ MEDIA_IOC_BIND, "wraps the address space", wrap },
		{ MEDIA_IOC_UNBIND, "first page", (const void *)16 },
		{ MEDIA_IOC_UNBIND, "unmapped page", pages.fault() },
		{ MEDIA_IOC_UNBIND, "straddles by 1", pages.tail(3) },
		{ MEDIA_IOC_UNBIND, "wraps the address space", wrap },
		{ MEDIA_IOC_GETBIND, "first page", (const void *)16 },
		{ MEDIA_IOC_GETBIND, "unmapped page", pages.fault() },
		{ MEDIA_IOC_GETBIND, "straddles by 4", pages.tail(4) },
		{ MEDIA_IOC_GETBIND, "straddles by 1", pages.tail(7) },
		{ MEDIA_IOC_GETBIND, "wraps the address space", wrap },
	};
	for (const bad_record_case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << "cmd 0x" << c.cmd
						<< " " << c.where);
		EXPECT_EQ(ioctl(c.cmd, c.addr), -14);
	}
	// A fault in any part of the record has to stop the command before the id that could be read
	// is used.
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_STREQ(host_log(), "");
	/* The readable parts of the straddling records are as they were. */
	EXPECT_EQ(memcmp(pages.tail(8), before, sizeof(before)), 0);
}

TEST_F(ControlDevice, UnwritableOutRecordsFailAfterTheOperation)
{
	media_fake_src_set_peer(0x100, media_fake_dst(0x105));
	fault_pages pages;
	auto *query = reinterpret_cast<media_bind_param *>(pages.ok());
	*query = { 0x100, 0 };
	// Offset 64 keeps this record clear of the query while both share the page that is made
	// read-only below.
	auto *version = reinterpret_cast<media_version *>(pages.ok() + 64);
	memset(version, 0xa5, sizeof(*version));
	const media_version untouched = *version;
	pages.read_only();

	EXPECT_EQ(ioctl(MEDIA_IOC_GETBIND, query), -14);
	EXPECT_TRUE(same(*query, { 0x100, 0 }));
	// The driver was called even though the command returned -14: only the copy out failed.
	EXPECT_EQ(media_fake_log(), media_fake_log_t{ src_getbind(0x100) });

	EXPECT_EQ(ioctl(MEDIA_IOC_GET_VERSION, version), -14);
	EXPECT_EQ(memcmp(version, &untouched, sizeof(untouched)), 0);
	EXPECT_EQ(ioctl(MEDIA_IOC_GET_VERSION, pages.fault()), -14);
	EXPECT_EQ(ioctl(MEDIA_IOC_GET_VERSION, (const void *)16), -14);
	/* Partly writable: nothing is written, the command fails. */
	fault_pages other;
	// Eight of the record's 12 bytes can be written; the last four fall on the unmapped page.
	memset(other.tail(8), 0x5a, 8);
	EXPECT_EQ(ioctl(MEDIA_IOC_GET_VERSION, other.tail(8)), -14);
	EXPECT_EQ(std::string(other.tail(8), 8), std::string(8, '\x5a'));
}

// File-level counters, because the callbacks are plain function pointers and cannot capture a
// test's locals.
int hook_calls;
int32_t counting_hook()
{
	hook_calls++;
	// Differs from the 0 expected of media_get_vpu_status after the open, so a hook left in place
	// could not pass for a cleared one.
	return 42;
}

int provider_calls;
int32_t counting_provider(void *)
{
	provider_calls++;
	return 7;
}

TEST_F(ControlDevice, EveryOpenClearsTheMediaStateAndTellsNoOne)
{
	// Each kind of state is filled first, beyond what the fixture registers, so that the checks
	// after the second open cannot pass on values that were empty anyway.
	media_info provider = { 0x55, counting_provider, nullptr };
	ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE + 3, 320, 240), 0);
	ASSERT_EQ(media_fake_register_dst(MEDIA_DST_AUX, 0, 0), 0);
	ASSERT_EQ(media_info_register(&provider), 0);
	ASSERT_EQ(media_vpu_register(counting_hook), 0);
	host_pts_counter_set(1000);
	ASSERT_EQ(set_pts_soft64(0x123400000000ull), 0);
	// Proves the set took effect: without it the high word would be 0 for a counter at 1000, and
	// the later check for 1000 would show nothing.
	ASSERT_EQ(get_pts_soft64() >> 32, 0x1234u);
	// Zeroed after the registrations, so that only calls made from the second open onwards count.
	hook_calls = provider_calls = 0;
	host_log_clear();

	/* A second open while the first is still held. */
	int fd2 = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd2, 0);
	EXPECT_EQ(mask_line_numbers(host_log()),
		  "<7>kx_media_open #: media_process open success.\n");

	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++) {
		EXPECT_EQ(media_handle.src_ops[n], nullptr) << n;
		EXPECT_EQ(media_handle.src_size[n].width, 0u) << n;
		EXPECT_EQ(media_handle.src_size[n].height, 0u) << n;
	}
	for (unsigned s = 0; s < MEDIA_DST_SLOT_NUM; s++) {
		EXPECT_EQ(media_handle.dst_ops[s], nullptr) << s;
		EXPECT_EQ(media_handle.dst_size[s].width, 0u) << s;
		EXPECT_EQ(media_handle.dst_size[s].height, 0u) << s;
	}
	for (media_chan_id id : { 0x100u, 0x103u, 0x107u, 0x500u, 0x600u })
		EXPECT_EQ(check_dst_chan(id), MEDIA_ERR_BAD_CHAN) << id;
	uint32_t out = 0;
	EXPECT_EQ(media_info_find(0x55, &out), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_get_vpu_status(), 0);
	/* The software PTS starts again from the counter itself. */
	EXPECT_EQ(get_pts_soft64(), 1000u);
	/* The lock survives: it is neither cleared nor made again. */
	EXPECT_STREQ(media_handle.pts_ctrl.muGetPts.name,
		     "&media_handle.pts_ctrl.muGetPts");
	EXPECT_EQ(media_handle.pts_ctrl.muGetPts.state, 0u);

	// The state is dropped without an unbind or any other call to the drivers, the hook or the
	// provider.
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_EQ(hook_calls, 0);
	EXPECT_EQ(provider_calls, 0);
	EXPECT_EQ(host_close(fd2), 0);
}

TEST_F(ControlDevice, ReleaseLogsAndChangesNothing)
{
	int fd2 = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd2, 0);
	// Registered again because the second open has just cleared the fixture's channels; the checks
	// after the close need something that could be lost.
	ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE + 0, 640, 480), 0);
	ASSERT_EQ(media_fake_register_dst(0x100, 640, 480), 0);
	host_log_clear();

	EXPECT_EQ(host_close(fd2), 0);
	EXPECT_EQ(mask_line_numbers(host_log()),
		  "<7>kx_media_release #: media process release success!!!\n");
	EXPECT_EQ(log_lines().at(0).level, 7);
	// The first descriptor is still open here, and closing the second must leave the shared tables
	// in place for it.
	EXPECT_EQ(media_handle.src_ops[0], media_fake_src(0x100));
	EXPECT_EQ(check_dst_chan(0x100), 0);
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
}

} /* namespace */
