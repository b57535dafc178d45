/*
 * Opens at the process's open-file limit: an open that gets no number is
 * refused with -24 before the device's open runs, so it changes nothing,
 * also when threads race for the last free numbers.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_driver.h"
#include "support/host_fixture.h"

namespace
{

int count_of(const std::string &text, const std::string &line)
{
	int n = 0;
	for (size_t at = text.find(line); at != std::string::npos;
	     at = text.find(line, at + 1))
		n++;
	return n;
}

class OpenLimit : public LoadedTest
{
};

TEST_F(OpenLimit, ARefusedOpenRunsNoOpen)
{
	open_file_limit limit(16);
	ASSERT_TRUE(limit.ok());
	fake::driver drivers;
	int dev = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(dev, 0);
	/* Registered after the open, which clears the tables. */
	ASSERT_EQ(drivers.register_src(0, 16, 16), 0);
	while (host_open(MEDIA_PROC_PATH) >= 0)
		;
	host_log_clear();

	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -24);
	EXPECT_STREQ(host_log(), "") << "the device's open did not run";
	media_bind_param p = { MEDIA_CHAN_BASE, 0 };
	EXPECT_EQ(host_ioctl(dev, MEDIA_IOC_GETBIND, (unsigned long)&p), 0)
		<< "the channel is still registered";
}

TEST_F(OpenLimit, ThreadsRacingForTheLastNumbersOpenOnlyWhatFits)
{
	const int limit_n = 40, threads = 4, tries = 20;
	open_file_limit limit(limit_n);
	ASSERT_TRUE(limit.ok());
	std::atomic<int> opened{ 0 }, refused{ 0 }, other{ 0 };

	std::vector<std::thread> t;
	for (int i = 0; i < threads; i++) {
		t.emplace_back([&] {
			for (int k = 0; k < tries; k++) {
				int fd = host_open(MEDIA_DEVICE_PATH);
				if (fd >= 3 && fd < limit_n)
					opened++;
				else if (fd == -24)
					refused++;
				else
					other++;
			}
		});
	}
	for (std::thread &x : t)
		x.join();

	EXPECT_EQ(opened.load(), limit_n - 3);
	EXPECT_EQ(refused.load(), threads * tries - (limit_n - 3));
	EXPECT_EQ(other.load(), 0);
	EXPECT_EQ(count_of(host_log(), "media_process open success."),
		  limit_n - 3)
		<< "one open operation per descriptor handed out";
}

} /* namespace */
