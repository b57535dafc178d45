/* A driver's poll and mmap as the kit calls them: the mask the driver
 * reports, and what its mmap mapped. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "media_host.h"

namespace
{

// MODULE_DIR is a string literal from the build, so it is wrapped in std::string for + to join the
// parts.
std::string ko(const std::string &name)
{
	return std::string(MODULE_DIR) + "/" + name + ".ko";
}

// Every test starts on a reset host with the poll_mmap module loaded and its device open in fd. A
// failed ASSERT in SetUp makes gtest skip the test body, and TearDown still resets the host.
class PollMmap : public ::testing::Test
{
protected:
	void SetUp() override
	{
		host_reset();
		ASSERT_EQ(host_insmod(ko("poll_mmap").c_str(), nullptr), 0);
		fd = host_open("/dev/poll_mmap");
		ASSERT_GE(fd, 3);
	}
	void TearDown() override { host_reset(); }
	int fd = -1;
};

TEST_F(PollMmap, PollGivesTheDriversMask)
{
	EXPECT_EQ(host_poll(fd), 0x104) << "POLLOUT | POLLWRNORM";
	EXPECT_EQ(host_write(fd, "x", 1), 1);
	EXPECT_EQ(host_poll(fd), 0x145) << "and POLLIN | POLLRDNORM";
	// No file is open under 999, so the answer is -EBADF.
	EXPECT_EQ(host_poll(999), -9);
}

/* A file without poll (media_process's status file) is always ready both
 * ways. */
TEST_F(PollMmap, PollWithoutTheOperation)
{
	ASSERT_EQ(host_module_load(), 0);
	int status = host_open_flags("/proc/driver/media_process", O_RDONLY);
	ASSERT_GE(status, 0);
	EXPECT_EQ(host_poll(status), 0x145);
	EXPECT_EQ(host_close(status), 0);
}

struct mmap_row {
	const char *what;
	unsigned long length, pgoff;
	int writable;
	int result;
	unsigned long pfn;
};

class MmapCases : public PollMmap,
		  public ::testing::WithParamInterface<mmap_row>
{
};

TEST_P(MmapCases, RunTheDriversMmap)
{
	const mmap_row &r = GetParam();
	// Starts at 0 so that the ~0ul expected of a refused mapping must have been written by
	// host_mmap.
	unsigned long pfn = 0;
	EXPECT_EQ(host_mmap(fd, r.length, r.pgoff, r.writable, &pfn), r.result);
	EXPECT_EQ(pfn, r.pfn);
}

// The buffer is two pages from frame 0x8f000, so page offset 1 gives 0x8f001. Two pages from
// offset 1 would need a third page and get -EINVAL.
const mmap_row mmap_rows[] = {
	{ "first_page", 4096, 0, 1, 0, 0x8f000 },
	{ "both_pages", 8192, 0, 0, 0, 0x8f000 },
	{ "second_page", 4096, 1, 1, 0, 0x8f001 },
	{ "past_the_buffer", 8192, 1, 1, -22, ~0ul },
	{ "no_whole_page", 100, 0, 1, -22, ~0ul },
	{ "nothing", 0, 0, 1, -22, ~0ul },
};

INSTANTIATE_TEST_SUITE_P(Modules, MmapCases, ::testing::ValuesIn(mmap_rows),
			 [](const ::testing::TestParamInfo<mmap_row> &info) {
				 // Gtest takes only letters, digits and underscores here, and each name must be
				 // unique.
				 return std::string(info.param.what);
			 });

/* mmap of a file without the operation, or opened only for writing. */
TEST_F(PollMmap, MmapRefused)
{
	unsigned long pfn = 0;
	ASSERT_EQ(host_module_load(), 0);
	int status = host_open_flags("/proc/driver/media_process", O_RDONLY);
	ASSERT_GE(status, 0);
	// -ENODEV, because the file has no mmap operation.
	EXPECT_EQ(host_mmap(status, 4096, 0, 0, &pfn), -19);
	EXPECT_EQ(host_close(status), 0);
	int wronly = host_open_flags("/dev/poll_mmap", O_WRONLY);
	ASSERT_GE(wronly, 0);
	// The driver does have mmap, but a mapping needs a file open for reading: -EACCES.
	EXPECT_EQ(host_mmap(wronly, 4096, 0, 1, &pfn), -13);
	EXPECT_EQ(host_close(wronly), 0);
	EXPECT_EQ(host_mmap(999, 4096, 0, 0, &pfn), -9);
}

} /* namespace */
