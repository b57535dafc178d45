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

namespace
{

const media_chan_id vpu_id = MEDIA_CHAN_BASE + 0;
const media_chan_id enc_id = MEDIA_CHAN_BASE + 1;

/* Drivers that are always bound to each other: every entry answers, so
 * every command goes as far as the module lets it. */
extern const media_src_ops vpu;
extern const media_dst_ops enc;

int32_t src_bind(const media_src_ops *, const media_dst_ops *)
{
	return 0;
}
int32_t src_unbind(const media_src_ops *)
{
	return 0;
}
int32_t src_getbind(const media_src_ops *, const media_dst_ops **dst)
{
	*dst = &enc;
	return 0;
}
int32_t dst_bind(const media_src_ops *, const media_dst_ops *)
{
	return 0;
}
int32_t dst_unbind(const media_dst_ops *)
{
	return 0;
}
int32_t dst_getbind(const media_src_ops **src, const media_dst_ops *)
{
	*src = &vpu;
	return 0;
}

const media_src_ops vpu = { src_bind, src_unbind, src_getbind, nullptr };
const media_dst_ops enc = { nullptr, dst_bind, dst_unbind, dst_getbind };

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
			media_src_register(vpu_id, &vpu, 640, 480);
			media_dst_register(enc_id, &enc, 640, 480);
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
	/* Both sides really ran, many times over. */
	return commands.load() > 100 && opens.load() > 100 ? 0 : 4;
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
