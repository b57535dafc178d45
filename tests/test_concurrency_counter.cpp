/*
 * Starting and stopping the running counter from several threads at
 * once: every call returns, and a stop leaves the counter stopped.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/host_fixture.h"

namespace
{

class Counter : public HostTest
{
};

TEST_F(Counter, RunAndStopRacingAlwaysReturn)
{
	const int rounds = 2000;
	std::atomic<int> finished{ 0 };
	/* Detached, so that a hang fails the test instead of holding it. */
	for (int on = 0; on < 2; on++) {
		std::thread([&, on] {
			for (int i = 0; i < rounds; i++)
				host_pts_counter_run(i % 2 ? on : !on);
			finished++;
		}).detach();
	}
	const auto give_up =
		std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (finished.load() < 2) {
		if (std::chrono::steady_clock::now() > give_up) {
			fprintf(stderr, "host_pts_counter_run hangs\n");
			std::_Exit(1);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}

	host_pts_counter_run(0);
	const uint32_t stopped = host_pts_counter_get();
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_EQ(host_pts_counter_get(), stopped) << "no ticker left running";
}

} /* namespace */
