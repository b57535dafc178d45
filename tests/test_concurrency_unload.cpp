/*
 * Unloading while other threads open the module's files: an unload that
 * succeeds leaves no file of the module open, so no open and no call is
 * answered by a module that has stopped, and an open that meets the stop
 * fails cleanly.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/host_fixture.h"

namespace
{

class Unload : public HostTest
{
};

TEST_F(Unload, NoFileOfAStoppedModuleStaysOpen)
{
	const int openers = 3;
	const auto run_for = std::chrono::milliseconds(400);
	/* Set by the unloading thread between a successful unload and the
	 * next load. */
	std::atomic<bool> stopped{ false };
	std::atomic<bool> done{ false };
	std::atomic<long> opened{ 0 }, answered_stopped{ 0 }, bad_result{ 0 };
	std::atomic<long> unloads{ 0 };
	ASSERT_EQ(host_module_load(), 0);

	bounded_threads threads("callers");
	for (int t = 0; t < openers; t++) {
		threads.add([&, t] {
			/* One thread on the control device: its opens
			 * clear the module's tables, which concurrent
			 * opens of it would race on. */
			const bool proc = t > 0;
			const char *path =
				proc ? MEDIA_PROC_PATH : MEDIA_DEVICE_PATH;
			while (!done.load()) {
				int fd = host_open(path);
				if (fd < 0) {
					if (fd != -2 && fd != -19)
						bad_result++;
					continue;
				}
				opened++;
				media_version v;
				long r =
					proc ? host_write(fd, "x", 1)
					     : host_ioctl(fd,
							  MEDIA_IOC_GET_VERSION,
							  (unsigned long)&v);
				/* This thread holds a file of the module: it
				 * cannot have been stopped. */
				if (stopped.load())
					answered_stopped++;
				if (r < 0)
					bad_result++;
				host_close(fd);
			}
		});
	}
	const auto end = std::chrono::steady_clock::now() + run_for;
	while (std::chrono::steady_clock::now() < end) {
		int r = host_module_unload();
		if (r == 0) {
			stopped.store(true);
			unloads++;
			std::this_thread::yield();
			stopped.store(false);
			ASSERT_EQ(host_module_load(), 0);
		} else {
			ASSERT_EQ(r, -16);
		}
	}
	done.store(true);
	threads.join();

	EXPECT_EQ(answered_stopped.load(), 0);
	EXPECT_EQ(bad_result.load(), 0);
	EXPECT_GT(opened.load(), 0);
	EXPECT_GT(unloads.load(), 0);
	EXPECT_EQ(host_module_unload(), 0) << "every file was released";
}

} /* namespace */
