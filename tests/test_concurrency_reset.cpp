/*
 * A reset while a call runs inside the module: the reset waits for the
 * call to end, then stops the module, so that the machine is in its first
 * state; a reset from inside a call is refused and changes nothing.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/host_fixture.h"

namespace
{

/* What the getbind entry of VPU channel 0 does in the middle of a call. */
std::function<void()> in_getbind;

int32_t src_getbind(const media_src_ops *, const media_dst_ops **dst)
{
	*dst = nullptr;
	if (in_getbind)
		in_getbind();
	return 0;
}

int32_t src_bind(const media_src_ops *, const media_dst_ops *)
{
	return 0;
}

int32_t src_unbind(const media_src_ops *)
{
	return 0;
}

const media_src_ops vpu0 = { src_bind, src_unbind, src_getbind, src_bind };

class ResetDuringCalls : public LoadedTest
{
protected:
	int fd = -1;

	void SetUp() override
	{
		LoadedTest::SetUp();
		fd = host_open(MEDIA_DEVICE_PATH);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(media_src_register(MEDIA_CHAN_BASE, &vpu0, 8, 8), 0);
	}

	void TearDown() override
	{
		in_getbind = nullptr;
		LoadedTest::TearDown();
	}

	long query()
	{
		media_bind_param p = { MEDIA_CHAN_BASE, 0 };
		return host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&p);
	}
};

TEST_F(ResetDuringCalls, ResetWaitsForTheCallThenStopsTheModule)
{
	std::atomic<int> stage{ 0 }; /* 1: in the entry; 2: may leave */
	in_getbind = [&] {
		stage.store(1);
		while (stage.load() != 2)
			std::this_thread::yield();
	};
	long result = 1;
	std::thread caller([&] { result = query(); });
	while (stage.load() != 1)
		std::this_thread::yield();

	std::atomic<bool> reset_done{ false };
	int reset_result = 1;
	std::thread resetter([&] {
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
	in_getbind = nullptr;
	EXPECT_EQ(host_module_load(), 0) << "the next load starts afresh";
	EXPECT_EQ(host_iomem_mapped(), 1);
}

TEST_F(ResetDuringCalls, ResetFromInsideACallIsRefused)
{
	int inside = 1;
	in_getbind = [&] { inside = host_reset(); };
	EXPECT_EQ(query(), 0);
	EXPECT_EQ(inside, -16);
	EXPECT_EQ(host_module_loaded(), 1) << "nothing changed";
	in_getbind = nullptr;
	EXPECT_EQ(query(), 0) << "the descriptor still works";
}

} /* namespace */
