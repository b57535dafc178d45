/*
 * errno as the caller left it: the kit's calls, and the module's exported
 * calls through the kernel services, give their results as values and
 * leave errno alone, however their system calls went (futex waits that
 * find the lock word moved, copies that meet a bad address).  Many calls
 * from several threads at once, so that the locks are contended.
 */
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "media_process_testing.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

const unsigned threads = 8;
const unsigned rounds = 3000;
/* What no call sets errno to. */
const int sentinel = 4242;

/* A record at an address the process has not mapped. */
const fault_pages &unmapped()
{
	static const fault_pages pages;
	return pages;
}

struct call {
	const char *what;
	void (*run)(int fd);
};

const call calls[] = {
	{ "host_read of the status file",
	  [](int) {
		  int fd = host_open(MEDIA_PROC_PATH);
		  char buf[64];
		  if (fd >= 0) {
			  (void)host_read(fd, buf, sizeof(buf));
			  host_close(fd);
		  }
	  } },
	{ "host_ioctl GETBIND",
	  [](int fd) {
		  media_bind_param p = { MEDIA_CHAN_BASE, 0 };
		  (void)host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&p);
	  } },
	{ "host_ioctl from a bad address",
	  [](int fd) {
		  (void)host_ioctl(fd, MEDIA_IOC_GETBIND,
				   (unsigned long)unmapped().fault());
	  } },
	{ "host_write of too much to the status file",
	  [](int) {
		  static const char big[300] = { 'x' };
		  int fd = host_open(MEDIA_PROC_PATH);
		  if (fd >= 0) {
			  (void)host_write(fd, big, sizeof(big));
			  host_close(fd);
		  }
	  } },
	{ "get_pts_soft64", [](int) { (void)get_pts_soft64(); } },
	{ "set_pts_soft64", [](int) { (void)set_pts_soft64(7); } },
	{ "host_pts_counter_set and get",
	  [](int) { host_pts_counter_set(host_pts_counter_get() + 1); } },
	{ "host_log_line_count and host_log_line",
	  [](int) { (void)host_log_line(host_log_line_count(), nullptr); } },
	{ "host_module_loaded and host_module_info",
	  [](int) {
		  (void)host_module_loaded();
		  (void)host_module_info("version");
	  } },
	{ "host_clock_enable_count",
	  [](int) { (void)host_clock_enable_count("pts_clk"); } },
	{ "host_time_set", [](int) { host_time_set(5, 6); } },
	{ "host_fail of an unknown service",
	  [](int) { (void)host_fail("no_such_service", -5); } },
	{ "host_open of nothing", [](int) { (void)host_open("/dev/none"); } },
};

class KitErrno : public LoadedTest
{
};

TEST_F(KitErrno, LeftAsTheCallerSetItByEveryCallOnEveryThread)
{
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	media_fake_register_src(MEDIA_CHAN_BASE, 64, 64);
	media_fake_register_dst(MEDIA_CHAN_BASE, 64, 64);
	const size_t n = sizeof(calls) / sizeof(calls[0]);
	std::vector<std::atomic<unsigned>> changed(n);
	(void)unmapped();

	bounded_threads pool("callers");
	for (unsigned t = 0; t < threads; t++)
		pool.add([&, t] {
			for (unsigned i = 0; i < rounds; i++) {
				/* Each thread its own order, so that every
				 * call meets every other. */
				size_t c = (i + t * 7) % n;
				errno = sentinel;
				calls[c].run(fd);
				if (errno != sentinel)
					changed[c]++;
			}
		});
	pool.join();
	for (size_t c = 0; c < n; c++)
		EXPECT_EQ(changed[c].load(), 0u)
			<< calls[c].what << " changed errno";
	EXPECT_EQ(host_close(fd), 0);
}

} /* namespace */
