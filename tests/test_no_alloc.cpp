/*
 * The host kit's call paths allocate nothing where the module's do not.
 * That the module itself allocates nothing is checked where it is built:
 * its object needs no allocator (module_needs_only_kernel_services).  What
 * that cannot see is the imitated kernel and the host kit around it: the
 * descriptor table and the copies of an ioctl, the locks of the time base,
 * the time of day, and the recording fake that plays the drivers.  This
 * program counts the allocations made on the testing thread by replacing
 * operator new, which every allocation of the host's C++ code goes
 * through (the host code calls no malloc of its own), or, under a
 * sanitizer, which owns operator new, through the sanitizer's hook.
 *
 * Paths that write to the kernel log are left out: the host keeps the log
 * in memory that grows with it, where a kernel writes into a fixed ring.
 */
#include <cstdlib>
#include <new>

#include "media_manage/media_manage.h"
#include "media_process_testing.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

/* Allocations made on this thread while counting is on. */
thread_local bool counting;
thread_local long allocations;

void count_one()
{
	if (counting)
		allocations++;
}

} /* namespace */

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_BY_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define COUNT_BY_HOOK 1
#endif
#endif

#ifdef COUNT_BY_HOOK
/* A sanitizer owns operator new; its hook sees every allocation. */
#include <sanitizer/allocator_interface.h>

namespace
{

void on_malloc(const volatile void *, size_t)
{
	count_one();
}

void on_free(const volatile void *) {}

[[maybe_unused]] const int hooks_installed =
	__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

} /* namespace */

#else

namespace
{

void *counted(size_t n)
{
	count_one();
	if (void *p = std::malloc(n ? n : 1))
		return p;
	throw std::bad_alloc();
}

} /* namespace */

void *operator new(size_t n)
{
	return counted(n);
}

void *operator new[](size_t n)
{
	return counted(n);
}

void operator delete(void *p) noexcept
{
	std::free(p);
}

void operator delete[](void *p) noexcept
{
	std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
	std::free(p);
}

void operator delete[](void *p, size_t) noexcept
{
	std::free(p);
}

#endif

namespace
{

/* Counts the allocations of what runs between start() and stop(). */
struct allocation_count {
	void start()
	{
		allocations = 0;
		counting = true;
	}
	long stop()
	{
		counting = false;
		return allocations;
	}
};

class NoAlloc : public LoadedTest
{
protected:
	int fd = -1;
	allocation_count count;

	void SetUp() override
	{
		LoadedTest::SetUp();
		fd = host_open(MEDIA_DEVICE_PATH);
		ASSERT_GE(fd, 0);
		host_pts_counter_set(0x12345678u);
	}

	void TearDown() override
	{
		counting = false;
		LoadedTest::TearDown();
	}

	long ioctl(unsigned int cmd, media_bind_param *p)
	{
		return host_ioctl(fd, cmd, (unsigned long)p);
	}

	/* Every channel of the fake registered at 1920x1080. */
	void register_all()
	{
		for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
			EXPECT_EQ(media_fake_register_src(MEDIA_CHAN_BASE + n,
							  1920, 1080),
				  0);
		for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++)
			EXPECT_EQ(media_fake_register_dst(MEDIA_CHAN_BASE + n,
							  1920, 1080),
				  0);
		EXPECT_EQ(media_fake_register_dst(MEDIA_DST_VOU, 1920, 1080),
			  0);
		EXPECT_EQ(media_fake_register_dst(MEDIA_DST_AUX, 1920, 1080),
			  0);
	}
};

TEST_F(NoAlloc, BindingAndQueriesThroughTheControlDevice)
{
	register_all();
	const struct {
		media_chan_id src, dst;
	} pairs[] = {
		{ 0x100, 0x103 },
		{ 0x101, 0x107 },
		{ 0x102, MEDIA_DST_VOU },
		{ 0x103, MEDIA_DST_AUX },
	};

	count.start();
	for (int round = 0; round < 3; round++) {
		for (const auto &p : pairs) {
			media_bind_param bind = { p.src, p.dst };
			media_bind_param from_src = { p.src, 0 };
			media_bind_param from_dst = { 0, p.dst };
			EXPECT_EQ(ioctl(MEDIA_IOC_BIND, &bind), 0);
			EXPECT_EQ(ioctl(MEDIA_IOC_GETBIND, &from_src), 0);
			EXPECT_EQ(from_src.dst, p.dst);
			if (p.dst != MEDIA_DST_AUX) {
				EXPECT_EQ(ioctl(MEDIA_IOC_GETBIND, &from_dst),
					  0);
				EXPECT_EQ(from_dst.src, p.src);
			}
			media_bind_param q = { p.src, 0 };
			EXPECT_EQ(media_getbind(&q), 0);
			EXPECT_EQ(ioctl(MEDIA_IOC_UNBIND, &bind), 0);
		}
		/* The exported unbinding from either end. */
		EXPECT_EQ(media_unbind(0x100), 0);
		EXPECT_EQ(media_unbind_dst(0x103), 0);
	}
	EXPECT_EQ(count.stop(), 0);
}

TEST_F(NoAlloc, FailedCommandsAndQueries)
{
	register_all();
	media_fake_set_result(0x102, MEDIA_FAKE_DST_BIND, -77);
	fault_pages user;
	media_bind_param *bad = (media_bind_param *)user.fault();

	count.start();
	media_bind_param refused = { 0x101, 0x102 };
	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, &refused), -77) << "driver refuses";
	media_bind_param illegal = { 0x100, MEDIA_DST_VOU };
	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, &illegal), MEDIA_ERR_BIND_ILLEGAL);
	media_bind_param bad_chan = { 0x108, 0x101 };
	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, &bad_chan), MEDIA_ERR_BAD_CHAN);
	media_bind_param both = { 0x100, 0x101 };
	EXPECT_EQ(ioctl(MEDIA_IOC_GETBIND, &both), MEDIA_ERR_BAD_PARAM);
	EXPECT_EQ(media_getbind(&both), MEDIA_ERR_BAD_PARAM);
	EXPECT_EQ(ioctl(MEDIA_IOC_UNBIND, &bad_chan), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(ioctl(0xc0044d04u, &both), MEDIA_ERR_FAILED);
	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, nullptr), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(ioctl(MEDIA_IOC_BIND, bad), -14) << "a faulting record";
	EXPECT_EQ(host_ioctl(fd + 100, MEDIA_IOC_BIND, (unsigned long)&both),
		  -9);
	EXPECT_EQ(media_unbind(0x104), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(count.stop(), 0);
}

TEST_F(NoAlloc, TimeBase)
{
	count.start();
	EXPECT_EQ(get_pts(), 0x12345678u);
	EXPECT_EQ(get_pts_rate(), 90000u);
	EXPECT_EQ(set_pts_soft64(0x0000000500000100ull), 0);
	EXPECT_EQ(get_pts_soft64(), 0x0000000500000100ull);
	EXPECT_EQ(get_pts_hw32_from_soft64(0x0000000500000300ull), 0x12345878u);
	EXPECT_EQ(get_pts_soft64_from_hw32(0x12345677u), 0x00000005000000ffull);
	for (int i = 0; i < 1000; i++)
		get_pts_soft64();
	EXPECT_EQ(count.stop(), 0);
}

TEST_F(NoAlloc, Helpers)
{
	media_frmrate rec = {};
	media_mem_pool pool = { 0x1000, 0x8000, 0x100, 0 };
	media_mem_block block;

	count.start();
	EXPECT_EQ(meantime2fps(40000), 0x00010019u);
	EXPECT_EQ(meantime2fps(4294967295u), 0xA7C5000Au);
	EXPECT_EQ(meantime2fps(999), 0x00010000u);
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(media_frmrate_status(&rec), 0);
	EXPECT_EQ(media_malloc(&pool, &block, 0x10, 0), 0);
	EXPECT_EQ(media_malloc(&pool, &block, 0x20, 0x40), 0);
	EXPECT_EQ(media_malloc(&pool, &block, 0x1000, 0), MEDIA_ERR_NO_MEM);
	EXPECT_EQ(max_divisor(1000, 33), 1u);
	EXPECT_EQ(count.stop(), 0);
	EXPECT_EQ(rec.count, 10u);
}

/* The counting itself: what it is there to catch is caught. */
TEST_F(NoAlloc, AnAllocationIsCounted)
{
	count.start();
	int *volatile q = new int(3);
	std::string *volatile text = new std::string(40, 'x');
	EXPECT_EQ(count.stop(), 3);
	delete text;
	delete q;
}

} /* namespace */
