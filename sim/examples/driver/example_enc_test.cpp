/*
 * The example encoder module's own tests: its .ko loaded with host_insmod
 * beside media_process, fed by the recording fake's VPU channels.
 *
 * The fake sources stand for the VPU driver.  A real VPU driver tells the
 * destination it fed when it leaves by calling the destination's unbind
 * entry; the fake's hook does the same here, where a test says so.
 */
#include <gtest/gtest.h>

#include <media_host.h>
#include <media_process.h>
#include <media_process_testing.h>
#include <media_process_testing_gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace
{

const char *const module_file = EXAMPLE_ENC_KO;
const media_chan_id vpu0 = 0x100, vpu1 = 0x101;

std::string read_all(const char *path)
{
	int fd = host_open(path);
	if (fd < 0)
		return "open: " + std::to_string(fd);
	std::string text;
	char buf[256];
	long n;
	while ((n = host_read(fd, buf, sizeof(buf))) > 0)
		text.append(buf, (size_t)n);
	host_close(fd);
	return n < 0 ? "read: " + std::to_string(n) : text;
}

/* A fresh machine with media_process loaded and two fake VPU channels at
 * the module's default size, registered after the control device's open;
 * the example module is loaded by each test with its parameters. */
class ExampleEnc : public ::testing::Test
{
protected:
	void SetUp() override
	{
		host_reset();
		media_fake_reset();
		ASSERT_EQ(host_module_load(), 0);
		control = host_open(MEDIA_DEVICE_PATH);
		ASSERT_GE(control, 0);
		ASSERT_EQ(media_fake_register_src(vpu0, 1920, 1080), 0);
		ASSERT_EQ(media_fake_register_src(vpu1, 1920, 1080), 0);
	}

	void TearDown() override
	{
		media_fake_set_hook(nullptr, nullptr);
		if (device >= 0)
			host_close(device);
		host_close(control);
		host_rmmod("example_enc");
		host_reset();
	}

	/* Loads the module and opens its device, which registers the
	 * channel. */
	void load(const char *params = "channel=5")
	{
		ASSERT_EQ(host_insmod(module_file, params), 0) << host_log();
		device = host_open("/dev/example_enc");
		ASSERT_GE(device, 0);
	}

	long ioctl(unsigned cmd, media_bind_param &p)
	{
		return host_ioctl(control, cmd, (unsigned long)&p);
	}

	long bind(media_chan_id src, media_chan_id dst)
	{
		media_bind_param p = { src, dst };
		return ioctl(MEDIA_IOC_BIND, p);
	}

	/* The source the module reports for a destination, or its error. */
	long source_of(media_chan_id dst)
	{
		media_bind_param p = { 0, dst };
		long ret = ioctl(MEDIA_IOC_GETBIND, p);
		return ret ? ret : (long)p.src;
	}

	int control = -1;
	int device = -1;
	/* What the fake VPU driver remembers feeding, for its hook. */
	const media_dst_ops *fed = nullptr;
};

TEST_F(ExampleEnc, BindsAsAnEncoderChannelOfItsOwn)
{
	load();
	EXPECT_EQ(bind(vpu0, 0x105), 0);
	/* The module asked the example first, then the source: the source
	 * was given the example's table, no fake's. */
	ASSERT_EQ(media_fake_call_count(), 1u);
	const media_fake_call *call = media_fake_call_at(0);
	EXPECT_EQ(call->entry, (uint32_t)MEDIA_FAKE_SRC_BIND);
	EXPECT_EQ(call->src, media_fake_src(vpu0));
	EXPECT_EQ(media_fake_dst_id(call->dst), 0u);
	EXPECT_NE(call->dst, nullptr);
	EXPECT_EQ(source_of(0x105), (long)vpu0);

	/* One source at a time: the second is refused, nothing changes. */
	media_fake_log_clear();
	EXPECT_EQ(bind(vpu1, 0x105), -EBUSY);
	EXPECT_EQ(media_fake_log(), media_fake_log_t{});
	EXPECT_EQ(source_of(0x105), (long)vpu0);
	/* The same source again is no change. */
	EXPECT_EQ(bind(vpu0, 0x105), 0);
}

/* What the fake VPU channels' driver does when a source leaves: tells the
 * destination it fed through that destination's unbind entry. */
void tell_destination(const media_fake_call *call, void *arg)
{
	auto *fed = static_cast<const media_dst_ops **>(arg);
	if (call->entry == MEDIA_FAKE_SRC_BIND && call->result == 0)
		*fed = call->dst;
	if (call->entry == MEDIA_FAKE_SRC_UNBIND && *fed) {
		(*fed)->unbind(*fed);
		*fed = nullptr;
	}
}

struct leave_case {
	const char *name;
	bool source_tells;
	long second_bind; /* another source's bind after the first left */
};

void PrintTo(const leave_case &c, std::ostream *os)
{
	*os << c.name;
}

class ExampleEncSources : public ExampleEnc,
			  public ::testing::WithParamInterface<leave_case>
{
};

TEST_P(ExampleEncSources, TakeTurnsWhenTheOneLeavingSaysSo)
{
	const leave_case &c = GetParam();
	load();
	media_fake_set_hook(c.source_tells ? tell_destination : nullptr, &fed);
	ASSERT_EQ(bind(vpu0, 0x105), 0);
	media_bind_param p = { vpu0, 0 };
	ASSERT_EQ(ioctl(MEDIA_IOC_UNBIND, p), 0);
	EXPECT_EQ(bind(vpu1, 0x105), c.second_bind);
	EXPECT_EQ(source_of(0x105), (long)(c.second_bind ? vpu0 : vpu1));
	/* The first source again: no change while the channel still holds it,
	 * refused once another source took it. */
	EXPECT_EQ(bind(vpu0, 0x105), c.second_bind ? 0 : -EBUSY);
}

INSTANTIATE_TEST_SUITE_P(
	Leaving, ExampleEncSources,
	::testing::Values(leave_case{ "SourceTells", true, 0 },
			  /* Silently: the channel stays taken. */
			  leave_case{ "SourceLeavesSilently", false, -EBUSY }),
	[](const ::testing::TestParamInfo<leave_case> &info) {
		return std::string(info.param.name);
	});

TEST_F(ExampleEnc, RegistersWhenItsDeviceOpensAfterTheControlDevice)
{
	ASSERT_EQ(host_insmod(module_file, "channel=2"), 0) << host_log();
	/* Loaded, but not yet registered: nothing serves 0x102. */
	EXPECT_EQ(bind(vpu0, 0x102), MEDIA_ERR_BAD_CHAN);
	device = host_open("/dev/example_enc");
	ASSERT_GE(device, 0);
	EXPECT_EQ(bind(vpu0, 0x102), 0);

	/* Another open of the control device clears every table; the
	 * example's device registers the channel again. */
	int again = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(again, 0);
	EXPECT_EQ(source_of(0x102), MEDIA_ERR_BAD_CHAN);
	int second = host_open("/dev/example_enc");
	ASSERT_GE(second, 0);
	ASSERT_EQ(media_fake_register_src(vpu0, 1920, 1080), 0);
	/* The channel kept its binding: the bindings live in the drivers. */
	EXPECT_EQ(source_of(0x102), (long)vpu0);
	host_close(second);
	host_close(again);
}

TEST_F(ExampleEnc, StatusFileHasOneRecordALine)
{
	load("channel=3 width=640 height=480");
	const char *path = "/proc/driver/example_enc";
	EXPECT_EQ(read_all(path), "channel  3 (id 0x103)\n"
				  "size     640x480\n"
				  "opens    1\n"
				  "source   none\n"
				  "binds    0 bound, 0 unbound, 0 refused\n");
	ASSERT_EQ(media_fake_register_src(vpu0, 640, 480), 0);
	ASSERT_EQ(bind(vpu0, 0x103), 0);
	ASSERT_EQ(media_fake_register_src(vpu1, 640, 480), 0);
	ASSERT_EQ(bind(vpu1, 0x103), -EBUSY);
	const std::string bound = "channel  3 (id 0x103)\n"
				  "size     640x480\n"
				  "opens    1\n"
				  "source   0x100\n"
				  "binds    1 bound, 0 unbound, 1 refused\n";
	EXPECT_EQ(read_all(path), bound);

	/* Read a few bytes at a time, the records come out whole and once
	 * each, as from the kernel's sequence files. */
	for (unsigned long step : { 1ul, 7ul, 22ul, 64ul }) {
		SCOPED_TRACE("reads of " + std::to_string(step));
		int fd = host_open(path);
		ASSERT_GE(fd, 0);
		std::string text;
		char buf[64];
		long n;
		while ((n = host_read(fd, buf, step)) > 0)
			text.append(buf, (size_t)n);
		EXPECT_EQ(n, 0);
		EXPECT_EQ(text, bound);
		host_close(fd);
	}

	/* A seek lands in the middle of a record: the read goes on from
	 * there, as seq_lseek does. */
	int fd = host_open(path);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(host_lseek(fd, 30, SEEK_SET), 30);
	char rest[256];
	long n = host_read(fd, rest, sizeof(rest));
	ASSERT_GT(n, 0);
	EXPECT_EQ(std::string(rest, (size_t)n), bound.substr(30));
	host_close(fd);

	/* The control device's next open clears the registry: the file says
	 * what to do. */
	int again = host_open(MEDIA_DEVICE_PATH);
	EXPECT_NE(read_all(path).find("source   none, not registered: open "
				      "/dev/example_enc\n"),
		  std::string::npos);
	host_close(again);
}

TEST(ExampleEncParams, AreCheckedAtLoad)
{
	struct {
		const char *params;
		int ret;
		const char *log; /* in the kernel log after the load */
	} cases[] = {
		{ nullptr, 0,
		  "example_enc: encoder channel 5 (id 0x105), "
		  "1920x1080\n" },
		{ "channel=0", 0, "encoder channel 0 (id 0x100)" },
		{ "channel=7 width=352 height=288", 0, "(id 0x107), 352x288" },
		{ "channel=8", -EINVAL,
		  "channel=8: an encoder channel is 0 "
		  "to 7" },
		{ "channel=-1", -EINVAL, "an encoder channel is 0 to 7" },
		{ "channel=five", -EINVAL, "example_enc" },
		{ "colour=1", -EINVAL, "example_enc" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.params ? c.params : "(no parameters)");
		host_reset();
		ASSERT_EQ(host_module_load(), 0);
		EXPECT_EQ(host_insmod(module_file, c.params), c.ret);
		EXPECT_NE(std::string(host_log()).find(c.log),
			  std::string::npos)
			<< host_log();
		/* A refused load leaves nothing behind. */
		int fd = host_open("/dev/example_enc");
		EXPECT_EQ(fd < 0, c.ret != 0);
		if (fd >= 0)
			host_close(fd);
		EXPECT_EQ(host_rmmod("example_enc"), c.ret ? -ENOENT : 0);
	}
	host_reset();
}

TEST_F(ExampleEnc, RemovalWaitsForItsFilesThenTakesTheChannelAway)
{
	load();
	ASSERT_EQ(bind(vpu0, 0x105), 0);
	/* media_process is in use by the example's symbols. */
	EXPECT_EQ(host_rmmod("media_process"), -EWOULDBLOCK);
	/* The example, by its open device. */
	EXPECT_EQ(host_rmmod("example_enc"), -EBUSY);
	host_close(device);
	device = -1;
	media_fake_log_clear();
	EXPECT_EQ(host_rmmod("example_enc"), 0);
	/* Its exit let go of the source first (media_process then asks the
	 * sources whether any still holds the module's table): no source
	 * keeps a table of a module that is gone. */
	ASSERT_GE(media_fake_call_count(), 1u);
	EXPECT_EQ(*media_fake_call_at(0),
		  (media_fake_call{ MEDIA_FAKE_SRC_UNBIND, media_fake_src(vpu0),
				    nullptr, 0 }));
	EXPECT_EQ(host_open("/dev/example_enc"), -ENOENT);
	EXPECT_EQ(host_open("/proc/driver/example_enc"), -ENOENT);
	/* Its exit took the channel out of the registry. */
	EXPECT_EQ(source_of(0x105), MEDIA_ERR_BAD_CHAN);
	const std::string log = host_log();
	EXPECT_NE(log.find("example_enc: channel 0x105 gone\n"),
		  std::string::npos);
	/* The exit left nothing for media_process to clear up after it. */
	EXPECT_EQ(log.find("removed"), std::string::npos) << log;
}

} /* namespace */
