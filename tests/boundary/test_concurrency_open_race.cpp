/*
 * Opens of the control device clear the channel tables while commands run:
 * one thread registers a pair and opens the device in a loop, three issue
 * commands that test and call those tables.  A command that tested one
 * table and called another (or a cleared slot) crashes; the run is in a
 * child process, so that a crash fails the test instead of ending it.
 */
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "child_process.h"
#include "media_host.h"
#include "media_process.h"
#include "media_process_testing.h"

namespace
{

const media_chan_id vpu_id = MEDIA_CHAN_BASE + 0;
const media_chan_id enc_id = MEDIA_CHAN_BASE + 1;

/* The recording fake as drivers that are always bound to each other:
 * every entry answers 0 and every getbind reports the other end, whatever
 * was called before, so every command goes as far as the module lets it.
 * With the bindings not remembered, the entries only read the fake's
 * state (and take a number in its log), so three threads may call them at
 * once. */
void fake_always_bound()
{
	media_fake_reset();
	media_fake_remember_bindings(0);
	media_fake_src_set_peer(vpu_id, media_fake_dst(enc_id));
	media_fake_dst_set_peer(enc_id, media_fake_src(vpu_id));
}

/* The commands each command thread issues in turn. */
void issue_commands(int fd, int which, const std::atomic<bool> &stop,
		    std::atomic<long> &done)
{
	while (!stop.load(std::memory_order_relaxed)) {
		media_bind_param p = { vpu_id, enc_id };
		switch (which) {
		case 0:
			host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&p);
			break;
		case 1:
			p.src = 0; /* asked from the destination end */
			host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&p);
			break;
		default:
			p.dst = 0;
			host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&p);
			host_ioctl(fd, MEDIA_IOC_UNBIND, (unsigned long)&p);
			break;
		}
		done.fetch_add(1, std::memory_order_relaxed);
	}
}

int race(std::chrono::milliseconds length)
{
	host_reset();
	fake_always_bound();
	if (host_module_load() != 0)
		return 2;
	std::atomic<bool> stop{ false };
	std::atomic<long> commands{ 0 }, opens{ 0 };
	std::vector<std::thread> threads;
	for (int which = 0; which < 3; which++) {
		int fd = host_open(MEDIA_DEVICE_PATH);
		if (fd < 0)
			return 2;
		threads.emplace_back(issue_commands, fd, which, std::cref(stop),
				     std::ref(commands));
	}
	threads.emplace_back([&] {
		while (!stop.load(std::memory_order_relaxed)) {
			media_fake_register_src(vpu_id, 640, 480);
			media_fake_register_dst(enc_id, 640, 480);
			int fd = host_open(MEDIA_DEVICE_PATH);
			if (fd >= 0)
				host_close(fd);
			opens.fetch_add(1, std::memory_order_relaxed);
		}
	});
	std::this_thread::sleep_for(length);
	stop = true;
	for (std::thread &t : threads)
		t.join();
	/* Both sides really ran, many times over, and commands reached the
	 * drivers: more calls than the fake's log keeps. */
	return commands.load() > 100 && opens.load() > 100 &&
			       media_fake_calls_lost() > 0
		       ? 0
		       : 4;
}

TEST(OpenRace, OpensClearingTablesUnderCommandsCrashNothing)
{
	child_result r = run_in_child(
		[] { return race(std::chrono::milliseconds(2000)); });
	EXPECT_TRUE(r.exited) << "ended by signal " << r.status << "\n"
			      << r.stderr_text;
	EXPECT_EQ(r.status, 0) << r.stderr_text;
}

} // namespace
