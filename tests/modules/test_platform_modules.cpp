/*
 * A platform driver in a module of its own, loaded by the kit's insmod
 * beside a device the test declares: probed whichever came first, its
 * register accesses in the call log in the order it made them, removed
 * at rmmod, and removed all the same when its exit forgets to unregister
 * it.  Built against the library as it is installed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_host.h"
#include "media_process_testing.h"
#include "media_process_testing_gtest.h"

namespace
{

const uint32_t regs = 0xe0500000;

std::string ko(const std::string &name)
{
	return std::string(MODULE_DIR) + "/" + name + ".ko";
}

std::vector<std::string> log_lines()
{
	std::vector<std::string> lines;
	for (unsigned i = 0; i < host_log_line_count(); i++) {
		int level = 0;
		const char *text = host_log_line(i, &level);
		lines.push_back("<" + std::to_string(level) + ">" + text);
	}
	return lines;
}

/* The block answers its version register; the rest is plain memory. */
uint32_t version_read(const struct host_reg_access *a)
{
	uint32_t v = 0;
	if (a->offset == 4)
		return 0x00010203;
	host_reg_peek(a->phys, a->width, &v);
	return v;
}

void plain_write(const struct host_reg_access *a, uint32_t value)
{
	host_reg_poke(a->phys, a->width, value);
}

const struct host_reg_model blk_model = { version_read, plain_write };

void declare_blk()
{
	struct host_device d = {};
	d.name = "blk";
	d.id = -1;
	d.mem_count = 1;
	/* Given with the device: the probe may run inside the add. */
	d.mem[0] = { regs, 0x100, nullptr, &blk_model, nullptr };
	d.irq_count = 1;
	d.irq[0] = { 50, nullptr };
	ASSERT_EQ(host_device_add(&d), 0);
}

std::string bound_driver()
{
	char name[32] = "";
	host_device_driver("blk", name, sizeof(name));
	return name;
}

std::string iomem()
{
	char text[256];
	host_iomem(text, sizeof(text));
	return text;
}

struct order_row {
	const char *what;
	bool device_first;
};

class LoadedDriver : public ::testing::TestWithParam<order_row>
{
protected:
	void SetUp() override
	{
		host_reset();
		media_fake_reset();
	}
	void TearDown() override { host_reset(); }
};

TEST_P(LoadedDriver, ProbesTakesItsRegistersAndLetsGoAtRmmod)
{
	if (GetParam().device_first)
		declare_blk();
	ASSERT_EQ(host_insmod(ko("platform_drv").c_str(), nullptr), 0);
	if (!GetParam().device_first)
		declare_blk();
	EXPECT_EQ(bound_driver(), "blk");
	EXPECT_EQ(host_iomem_mapped(), 1);
	EXPECT_EQ(iomem(), "e0500000-e05000ff : blk\n"
			   "  e0500000-e05000ff : blk\n");
	/* The ring the driver gave the block, read as the block reads it. */
	uint32_t ring = 0;
	ASSERT_EQ(host_reg_peek(regs + 8, 4, &ring), 0);
	char seen[9] = "";
	ASSERT_EQ(host_dma_read(ring, seen, sizeof(seen)), 0);
	EXPECT_STREQ(seen, "blk ring");
	ASSERT_EQ(host_rmmod("platform_drv"), 0);
	EXPECT_EQ(host_dma_read(ring, seen, 1), -14) << "freed at remove";
	EXPECT_EQ(media_fake_io_log(),
		  (media_fake_io_log_t{
			  { MEDIA_FAKE_IO_WRITE, 4, regs + 8, ring },
			  { MEDIA_FAKE_IO_WRITE, 4, regs + 0, 1 },
			  { MEDIA_FAKE_IO_READ, 4, regs + 4, 0x00010203 },
			  { MEDIA_FAKE_IO_WRITE, 4, regs + 0, 0 } }));
	EXPECT_EQ(log_lines(), (std::vector<std::string>{
				       "<6>blk blk: version 00010203, irq 50",
				       "<6>blk blk: off" }));
	EXPECT_EQ(bound_driver(), "");
	EXPECT_EQ(host_iomem_mapped(), 0) << "the managed mapping went";
	EXPECT_EQ(iomem(), "e0500000-e05000ff : blk\n");
}

INSTANTIATE_TEST_SUITE_P(Modules, LoadedDriver,
			 ::testing::Values(order_row{ "device_first", true },
					   order_row{ "module_first", false }),
			 [](const ::testing::TestParamInfo<order_row> &info) {
				 return std::string(info.param.what);
			 });

TEST(LoadedDriverLeft, RemovedWhenItsModuleGoes)
{
	host_reset();
	declare_blk();
	ASSERT_EQ(host_insmod(ko("platform_drv").c_str(), "forget=1"), 0);
	host_log_clear();
	ASSERT_EQ(host_rmmod("platform_drv"), 0);
	EXPECT_EQ(
		log_lines(),
		(std::vector<std::string>{
			"<3>platform_drv: platform driver blk left registered: "
			"unregistered",
			"<6>blk blk: off" }));
	EXPECT_EQ(bound_driver(), "");
	EXPECT_EQ(host_iomem_mapped(), 0);
	/* The device stays, and takes the driver again at the next load. */
	ASSERT_EQ(host_insmod(ko("platform_drv").c_str(), nullptr), 0);
	EXPECT_EQ(bound_driver(), "blk");
	host_reset();
	EXPECT_EQ(host_device_driver("blk", nullptr, 0), -19);
}

} /* namespace */
