/* Module start and stop: what each leaves behind, how a failed start
 * unwinds, and what keeps the module from being unloaded. */
#include <string>
#include <vector>

#include "media_manage/media_manage.h"
#include "support/fake_calls.h"
#include "support/host_fixture.h"

namespace
{

const char init_success[] =
	"<5>media_process_module_init #: media process init success!!\n";
const char exit_line[] =
	"<5>media_process_module_exit #: rmmod media_process_module_exit\n";
const char proc_error[] =
	"<3>media_proc_init #: \nmedia: create proc entry error.\n";

std::string init_fail(long code)
{
	return "<3>media_process_module_init #: media process init fail [" +
	       std::to_string(code) + "]!!\n";
}

std::string masked_log()
{
	return mask_line_numbers(host_log());
}

/* Whether a file can be opened (and closes it again). */
bool opens(const char *path)
{
	int fd = host_open(path);
	if (fd < 0)
		return false;
	EXPECT_EQ(host_close(fd), 0);
	return true;
}

class Lifecycle : public HostTest
{
};

TEST_F(Lifecycle, LoadBringsUpDeviceClockRegisterAndStatusFile)
{
	host_clock_set_rate("pts_clk", 27000000);
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(masked_log(), init_success);
	EXPECT_EQ(host_module_loaded(), 1);

	EXPECT_EQ(host_clock_enable_count("pts_clk"), 1);
	EXPECT_EQ(get_pts_rate(), 27000000u);
	EXPECT_EQ(host_iomem_mapped(), 1);
	host_pts_counter_set(0x89abcdef);
	EXPECT_EQ(get_pts(), 0x89abcdefu) << "the mapping reads the counter";
	EXPECT_STREQ(media_handle.pts_ctrl.muGetPts.name,
		     "&media_handle.pts_ctrl.muGetPts");

	host_log_clear();
	EXPECT_TRUE(opens(MEDIA_DEVICE_PATH));
	EXPECT_TRUE(opens(MEDIA_PROC_PATH));
}

struct start_fault {
	const char *service;
	long fault;
	int ret;
	int clock_enabled; /* after the failed start */
};

/* Every failure leaves nothing registered or mapped, so the next load,
 * once the fault is healed, succeeds as if it had never happened. */
void PrintTo(const start_fault &c, std::ostream *os)
{
	*os << c.service << " fails with " << c.fault;
}

using FailedStart = HostTableTest<start_fault>;

TEST_P(FailedStart, UnwindsAndReports)
{
	const start_fault &c = GetParam();
	host_fail(c.service, c.fault);

	EXPECT_EQ(host_module_load(), c.ret);
	EXPECT_EQ(masked_log(), init_fail(c.ret));
	EXPECT_EQ(host_module_loaded(), 0);
	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -2);
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -2);
	EXPECT_EQ(host_iomem_mapped(), 0);
	EXPECT_EQ(host_clock_enable_count("pts_clk"), c.clock_enabled);
	EXPECT_EQ(host_module_unload(), -2);

	host_fail(c.service, 0);
	host_log_clear();
	EXPECT_EQ(host_module_load(), 0);
	EXPECT_EQ(masked_log(), init_success);
	EXPECT_TRUE(opens(MEDIA_DEVICE_PATH));
	EXPECT_TRUE(opens(MEDIA_PROC_PATH));
	EXPECT_EQ(host_iomem_mapped(), 1);
}

const start_fault start_faults[] = {
	{ "misc_register", -19, -19, 0 },
	{ "misc_register", -16, -16, 0 },
	{ "clk_get", -2, -2, 0 },
	{ "clk_enable", -5, -5, 0 },
	/* Whatever the fault, a failed mapping is out of memory; the clock
	 * enabled before it stays enabled. */
	{ "__arm_ioremap", 1, -12, 1 },
};

std::string fault_name(const ::testing::TestParamInfo<start_fault> &info)
{
	return std::string(info.param.service) + "_fails_with_" +
	       (info.param.fault < 0 ? "minus_" : "") +
	       std::to_string(info.param.fault < 0 ? -info.param.fault
						   : info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(Services, FailedStart,
			 ::testing::ValuesIn(start_faults), fault_name);

TEST_F(Lifecycle, StartGoesOnWithoutTheStatusFile)
{
	host_fail("create_proc_entry", 1);
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(masked_log(), std::string(proc_error) + init_success);
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -2);
	host_log_clear();
	EXPECT_TRUE(opens(MEDIA_DEVICE_PATH));

	host_log_clear();
	EXPECT_EQ(host_module_unload(), 0);
	EXPECT_EQ(masked_log(), exit_line);
	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -2);

	host_fail("create_proc_entry", 0);
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_TRUE(opens(MEDIA_PROC_PATH));
}

TEST_F(Lifecycle, SecondLoadIsRefusedAndHarmsNothing)
{
	ASSERT_EQ(host_module_load(), 0);
	host_log_clear();
	EXPECT_EQ(host_module_load(), -17);
	EXPECT_STREQ(host_log(), "") << "start did not run again";
	EXPECT_EQ(host_clock_enable_count("pts_clk"), 1);
	EXPECT_EQ(host_iomem_mapped(), 1);
	EXPECT_TRUE(opens(MEDIA_DEVICE_PATH));
	EXPECT_TRUE(opens(MEDIA_PROC_PATH));
}

TEST_F(Lifecycle, UnloadTakesDownAllButTheClock)
{
	ASSERT_EQ(host_module_load(), 0);
	host_log_clear();

	EXPECT_EQ(host_module_unload(), 0);
	EXPECT_EQ(masked_log(), exit_line);
	EXPECT_EQ(log_lines().at(0).level, 5);
	EXPECT_EQ(host_module_loaded(), 0);
	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -2);
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -2);
	EXPECT_EQ(host_iomem_mapped(), 0);
	EXPECT_EQ(host_clock_enable_count("pts_clk"), 1);

	EXPECT_EQ(host_module_unload(), -2);
	/* And it comes up again. */
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(host_iomem_mapped(), 1);
	EXPECT_EQ(host_clock_enable_count("pts_clk"), 2);
}

/* What the kit's module calls answer when made from inside the module's
 * own start or stop, on its thread (here by a log watcher, which hears
 * the start's and the stop's lines as they are written): at once, as the
 * kernel answers for a module coming or going, never waiting for the
 * start or stop they are part of. */
struct inside_calls {
	int loaded, load, unload, reset;
	bool operator==(const inside_calls &) const = default;
};
std::vector<inside_calls> heard_inside;

void call_the_kit_inside(int, const char *, uint64_t)
{
	heard_inside.push_back({ host_module_loaded(), host_module_load(),
				 host_module_unload(), host_reset() });
}

TEST_F(Lifecycle, KitCallsInsideTheStartOrStopAnswerAtOnce)
{
	heard_inside.clear();
	host_log_watch(call_the_kit_inside);
	int load = host_module_load();
	std::vector<inside_calls> starting = heard_inside;
	heard_inside.clear();
	int unload = host_module_unload();
	std::vector<inside_calls> stopping = heard_inside;
	host_log_watch(nullptr);

	EXPECT_EQ(load, 0);
	EXPECT_EQ(unload, 0);
	ASSERT_FALSE(starting.empty());
	ASSERT_FALSE(stopping.empty());
	/* Coming: not yet loaded, there already to a second load, neither
	 * to be unloaded nor reset; going: still loaded. */
	for (const inside_calls &c : starting)
		EXPECT_EQ(c, (inside_calls{ 0, -EEXIST, -EBUSY, -EBUSY }));
	for (const inside_calls &c : stopping)
		EXPECT_EQ(c, (inside_calls{ 1, -EEXIST, -EBUSY, -EBUSY }));
	EXPECT_EQ(host_module_loaded(), 0);
	EXPECT_EQ(host_module_load(), 0) << "and loads again after";
}

TEST_F(Lifecycle, UnloadWithoutLoadIsRefused)
{
	EXPECT_EQ(host_module_unload(), -2);
	EXPECT_STREQ(host_log(), "");
}

TEST_F(Lifecycle, OpenFilesKeepTheModuleLoaded)
{
	for (const char *path : { MEDIA_DEVICE_PATH, MEDIA_PROC_PATH }) {
		SCOPED_TRACE(path);
		host_reset();
		ASSERT_EQ(host_module_load(), 0);
		int first = host_open(path);
		int second = host_open(path);
		ASSERT_GE(first, 0);
		ASSERT_GE(second, 0);
		host_log_clear();

		EXPECT_EQ(host_module_unload(), -16);
		EXPECT_STREQ(host_log(), "") << "stop did not run";
		EXPECT_EQ(host_module_loaded(), 1);
		EXPECT_EQ(host_close(first), 0);
		EXPECT_EQ(host_module_unload(), -16) << "one is still open";
		/* The module still works for the open file. */
		media_version v = {};
		if (path == std::string(MEDIA_DEVICE_PATH))
			EXPECT_EQ(host_ioctl(second, MEDIA_IOC_GET_VERSION,
					     (unsigned long)&v),
				  0);
		else
			EXPECT_FALSE(read_all(second).empty());
		EXPECT_EQ(host_close(second), 0);
		EXPECT_EQ(host_module_unload(), 0);
	}
}

struct identity_case {
	const char *key;
	const char *value; /* null: no such key */
};

void PrintTo(const identity_case &c, std::ostream *os)
{
	*os << (c.key ? c.key : "null");
}

using ModuleIdentity = HostTableTest<identity_case>;

TEST_P(ModuleIdentity, NameDescriptionAndVersionOnly)
{
	const identity_case &c = GetParam();
	const char *got = host_module_info(c.key);
	if (c.value)
		EXPECT_STREQ(got, c.value);
	else
		EXPECT_EQ(got, nullptr) << got;
}

const identity_case identity_cases[] = {
	{ "name", "media_process" }, { "description", "media_process" },
	{ "version", "1:1.0" },	     { "license", nullptr },
	{ "author", nullptr },	     { "nam", nullptr },
	{ "versions", nullptr },     { "", nullptr },
	{ nullptr, nullptr },
};

INSTANTIATE_TEST_SUITE_P(
	Keys, ModuleIdentity, ::testing::ValuesIn(identity_cases),
	[](const ::testing::TestParamInfo<identity_case> &p) {
		const char *key = p.param.key;
		return std::string(!key ? "null" : *key ? key : "empty");
	});

TEST_F(Lifecycle, LoadAfterResetSeesFreshModuleData)
{
	media_info provider = { 7, [](void *) -> int32_t { return 0; },
				nullptr };
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE + 0, 640, 480), 0);
	ASSERT_EQ(media_fake_register_dst(0x101, 640, 480), 0);
	ASSERT_EQ(media_info_register(&provider), 0);
	ASSERT_EQ(set_pts_soft64(0x500000000ull), 0);

	host_reset();
	EXPECT_EQ(host_module_loaded(), 0);
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(media_handle.src_ops[0], nullptr);
	EXPECT_EQ(media_handle.src_size[0].width, 0u);
	EXPECT_EQ(media_handle.dst_ops[1], nullptr);
	EXPECT_EQ(media_handle.info_list, nullptr);
	EXPECT_EQ(get_pts_soft64() >> 32, 0u);
	int fd = host_open(MEDIA_PROC_PATH);
	ASSERT_GE(fd, 0);
	EXPECT_NE(read_all(fd).find("VPU CHAN 0 NOT CREAT\n"),
		  std::string::npos);
	EXPECT_EQ(host_close(fd), 0);
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
}

} /* namespace */
