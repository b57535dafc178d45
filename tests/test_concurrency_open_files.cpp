/*
 * Closing a descriptor while calls on it run: the close returns at once,
 * later calls on the descriptor fail with -9, and the file is released by
 * the last call on it to end, never while one still runs.  Holds for a
 * close from inside the call, for a call inside a call, and for closes on
 * one thread while calls run on others.  A reset waits for the calls in
 * progress, and is refused from inside one.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media_process_testing.h"
#include "support/host_fixture.h"

namespace
{

/* What the fake's getbind entry of VPU channel 0 does in the middle of a
 * call. */
std::function<void()> in_getbind;

void during_getbind(const media_fake_call *call, void *)
{
	if (call->entry != MEDIA_FAKE_SRC_GETBIND)
		return;
	std::function<void()> action = std::move(in_getbind);
	in_getbind = nullptr;
	if (action)
		action();
}

class OpenFiles : public LoadedTest
{
protected:
	int fd = -1;
	int other = -1;

	void SetUp() override
	{
		LoadedTest::SetUp();
		fd = host_open(MEDIA_DEVICE_PATH);
		other = host_open(MEDIA_DEVICE_PATH);
		ASSERT_GE(fd, 0);
		ASSERT_GE(other, 0);
		/* Opening cleared the registry: register after it. */
		ASSERT_EQ(media_fake_register_src(MEDIA_CHAN_BASE, 8, 8), 0);
		media_fake_set_hook(during_getbind, nullptr);
		host_log_clear();
	}

	void TearDown() override
	{
		in_getbind = nullptr;
		LoadedTest::TearDown();
	}

	static long query(int on)
	{
		media_bind_param p = { MEDIA_CHAN_BASE, 0 };
		return host_ioctl(on, MEDIA_IOC_GETBIND, (unsigned long)&p);
	}

	/* A query on fd, on a thread of its own among threads, whose entry
	 * waits until stage is 2; returns once the call is inside the entry
	 * (stage 1). */
	void held_call(bounded_threads &threads, std::atomic<int> &stage,
		       long &result)
	{
		in_getbind = [&stage] {
			stage.store(1);
			wait_until([&stage] { return stage.load() == 2; },
				   "the test letting the held call end");
		};
		threads.add([this, &result] { result = query(fd); });
		wait_until([&stage] { return stage.load() == 1; },
			   "the held call inside the module");
	}

	/* Releases of the control device logged since the last clear. */
	static int releases()
	{
		static const std::string line =
			"<7>kx_media_release #: media process release "
			"success!!!\n";
		const std::string log = mask_line_numbers(host_log());
		int n = 0;
		for (size_t at = log.find(line); at != std::string::npos;
		     at = log.find(line, at + 1))
			n++;
		return n;
	}
};

TEST_F(OpenFiles, CloseInsideACallReleasesWhenTheCallEnds)
{
	long closed = 1, again = 1;
	int during = -1;
	in_getbind = [&] {
		closed = host_close(fd);
		again = query(fd);
		during = releases();
	};

	EXPECT_EQ(query(fd), 0);
	EXPECT_EQ(closed, 0);
	EXPECT_EQ(again, -9) << "a closed descriptor is gone at once";
	EXPECT_EQ(during, 0) << "not released while the call runs";
	EXPECT_EQ(releases(), 1);
	EXPECT_EQ(host_close(fd), -9);
	EXPECT_EQ(query(other), 0) << "the other descriptor is untouched";
}

TEST_F(OpenFiles, CallInsideACallHoldsItsFileUntilItEnds)
{
	long inner = 1, closed = 1;
	int during_inner = -1, after_inner = -1;
	in_getbind = [&] {
		/* The outer call's entry issues a call on the other file,
		 * whose entry closes that file. */
		in_getbind = [&] {
			closed = host_close(other);
			during_inner = releases();
		};
		inner = query(other);
		after_inner = releases();
	};

	EXPECT_EQ(query(fd), 0);
	EXPECT_EQ(inner, 0);
	EXPECT_EQ(closed, 0);
	EXPECT_EQ(during_inner, 0);
	EXPECT_EQ(after_inner, 1) << "released as the inner call ended";
	EXPECT_EQ(releases(), 1) << "the outer file stays open";
	EXPECT_EQ(query(fd), 0);
	EXPECT_EQ(query(other), -9);
}

TEST_F(OpenFiles, CloseOnAnotherThreadWaitsForTheCallToEnd)
{
	std::atomic<int> stage{ 0 };
	long result = 1;
	bounded_threads caller("held calls");
	held_call(caller, stage, result);

	EXPECT_EQ(host_close(fd), 0) << "the close does not wait";
	EXPECT_EQ(query(fd), -9);
	EXPECT_EQ(releases(), 0);
	EXPECT_EQ(host_close(other), 0);
	EXPECT_EQ(releases(), 1) << "a file no call runs on goes at once";
	EXPECT_EQ(host_module_unload(), -16) << "the running call pins it";
	stage.store(2);
	caller.join();

	EXPECT_EQ(result, 0);
	EXPECT_EQ(releases(), 2);
	EXPECT_EQ(host_module_unload(), 0);
}

/* Writers on many threads through whatever status-file descriptor is
 * current, while the main thread closes it and opens the next: every
 * write either lands or finds the descriptor closed, and every file
 * opened is released once, so the module can go at the end. */
TEST_F(OpenFiles, CallsRacingClosesNeverUseAReleasedFile)
{
	const int threads = 4;
	const int rounds = 300;
	std::atomic<int> current{ host_open(MEDIA_PROC_PATH) };
	std::atomic<bool> done{ false };
	std::atomic<long> landed{ 0 }, wrong{ 0 };
	ASSERT_GE(current.load(), 0);

	bounded_threads writers("writers");
	for (int t = 0; t < threads; t++) {
		writers.add([&] {
			while (!done.load()) {
				long r = host_write(current.load(), "x", 1);
				if (r == 1)
					landed++;
				else if (r != -9)
					wrong++;
			}
		});
	}
	/* The closes begin once the writers are writing, however slowly
	 * the machine starts threads. */
	const auto deadline =
		std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (landed.load() == 0 &&
	       std::chrono::steady_clock::now() < deadline)
		std::this_thread::yield();
	for (int i = 0; i < rounds; i++) {
		int next = host_open(MEDIA_PROC_PATH);
		ASSERT_GE(next, 0);
		ASSERT_EQ(host_close(current.exchange(next)), 0);
	}
	done.store(true);
	writers.join();

	EXPECT_EQ(wrong.load(), 0);
	EXPECT_GT(landed.load(), 0);
	EXPECT_EQ(host_close(current.load()), 0);
	EXPECT_EQ(host_close(fd), 0);
	EXPECT_EQ(host_close(other), 0);
	EXPECT_EQ(host_module_unload(), 0) << "every file was released";
}

/* A reset while a call runs inside the module waits for the call to end,
 * then stops the module: the machine is in its first state. */
TEST_F(OpenFiles, ResetWaitsForACallThenStopsTheModule)
{
	std::atomic<int> stage{ 0 };
	long result = 1;
	bounded_threads caller("held calls");
	held_call(caller, stage, result);

	std::atomic<bool> reset_done{ false };
	int reset_result = 1;
	bounded_threads resetter("resets");
	resetter.add([&] {
		reset_result = host_reset();
		reset_done.store(true);
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(reset_done.load()) << "the reset waits for the call";
	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -19)
		<< "opens meanwhile are refused";
	stage.store(2);
	caller.join();
	resetter.join();

	EXPECT_EQ(result, 0) << "the call finished normally";
	EXPECT_EQ(reset_result, 0);
	EXPECT_EQ(host_module_loaded(), 0);
	EXPECT_EQ(host_iomem_mapped(), 0);
	EXPECT_EQ(host_clock_enable_count("pts_clk"), 0);
	EXPECT_EQ(host_close(fd), -9);
	EXPECT_EQ(host_close(other), -9);
	EXPECT_EQ(host_module_load(), 0) << "the next load starts afresh";
	EXPECT_EQ(host_iomem_mapped(), 1);
}

/* From inside a call a reset would wait for itself: refused. */
TEST_F(OpenFiles, ResetFromInsideACallIsRefused)
{
	int inside = 1;
	in_getbind = [&] { inside = host_reset(); };
	EXPECT_EQ(query(fd), 0);
	EXPECT_EQ(inside, -16);
	EXPECT_EQ(host_module_loaded(), 1) << "nothing changed";
	EXPECT_EQ(query(fd), 0) << "the descriptor still works";
	EXPECT_EQ(releases(), 0);
}

} /* namespace */
