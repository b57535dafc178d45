/*
 * Opens at the process's open-file limit: an open that gets no number is
 * refused with -24 before the device's open runs, so it changes nothing,
 * and threads racing for the last free numbers get each number once.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "media_process_testing.h"
#include "support/host_fixture.h"

namespace
{

class OpenLimit : public LoadedTest
{
};

TEST_F(OpenLimit, ARefusedOpenRunsNoOpen)
{
	open_file_limit limit(16);
	ASSERT_TRUE(limit.ok());
	int dev = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(dev, 0);
	/* Registered after the open, which clears the tables. */
	ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE, 16, 16), 0);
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

	bounded_threads t("openers");
	for (int i = 0; i < threads; i++) {
		t.add([&] {
			for (int k = 0; k < tries; k++) {
				int fd = host_open(MEDIA_PROC_PATH);
				if (fd >= 3 && fd < limit_n)
					opened++;
				else if (fd == -24)
					refused++;
				else
					other++;
			}
		});
	}
	t.join();

	EXPECT_EQ(opened.load(), limit_n - 3);
	EXPECT_EQ(refused.load(), threads * tries - (limit_n - 3));
	EXPECT_EQ(other.load(), 0);
	for (int fd = 3; fd < limit_n; fd++)
		EXPECT_EQ(host_close(fd), 0) << "each number handed out once";
}

} /* namespace */
