/*
 * The module allocates nothing.  This program counts every heap allocation
 * made on the testing thread: it replaces the global allocation functions
 * (operator new and delete in all their forms, and the malloc family where
 * the C library lets a program replace it), or, under a sanitizer, which
 * owns those functions, it counts through the sanitizer's allocation hook.
 * Once the module is loaded and the control device is open, registration,
 * binding through the control device, queries, the PTS operations and the
 * helpers allocate nothing, on their good paths and on their failures.
 *
 * Paths that write to the kernel log are left out: the host keeps the log
 * in memory that grows with it, where a kernel writes into a fixed ring.
 * The drivers here are plain tables, not the recording fake driver, whose
 * call log allocates.
 */
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "media_manage/media_manage.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define COUNT_BY_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_BY_HOOK 1
#endif

#ifdef COUNT_BY_HOOK
#include <sanitizer/allocator_interface.h>
#endif

namespace
{

/* Allocations made on this thread while counting is on. */
thread_local bool counting;
thread_local long allocations;

inline void count_one()
{
	if (counting)
		allocations++;
}

} /* namespace */

#ifdef COUNT_BY_HOOK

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

/* The allocator underneath: the C library's own, or the plain one
 * where the C library's malloc cannot be replaced (a static link). */
#if defined(__GLIBC__) && defined(__x86_64__)
#define REPLACE_MALLOC 1
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
void *__libc_valloc(size_t);
void *__libc_pvalloc(size_t);
}
#define REAL_MALLOC __libc_malloc
#define REAL_FREE __libc_free
#define REAL_MEMALIGN __libc_memalign
#else
#define REAL_MALLOC std::malloc
#define REAL_FREE std::free
#define REAL_MEMALIGN(a, n) std::aligned_alloc((a), ((n) + (a)-1) / (a) * (a))
#endif

#ifdef REPLACE_MALLOC
extern "C" {
void *malloc(size_t n)
{
	count_one();
	return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
	count_one();
	return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
	count_one();
	return __libc_realloc(p, n);
}

void free(void *p)
{
	__libc_free(p);
}

void *aligned_alloc(size_t align, size_t n)
{
	count_one();
	return __libc_memalign(align, n);
}

void *memalign(size_t align, size_t n)
{
	count_one();
	return __libc_memalign(align, n);
}

int posix_memalign(void **p, size_t align, size_t n)
{
	count_one();
	void *q = __libc_memalign(align, n);
	if (!q)
		return ENOMEM;
	*p = q;
	return 0;
}

void *valloc(size_t n)
{
	count_one();
	return __libc_valloc(n);
}

void *pvalloc(size_t n)
{
	count_one();
	return __libc_pvalloc(n);
}
}
#endif

namespace
{

void *new_block(size_t n)
{
	count_one();
	void *p = REAL_MALLOC(n ? n : 1);
	if (!p)
		throw std::bad_alloc();
	return p;
}

void *new_aligned(size_t n, std::align_val_t a)
{
	count_one();
	void *p = REAL_MEMALIGN((size_t)a, n ? n : 1);
	if (!p)
		throw std::bad_alloc();
	return p;
}

} /* namespace */

void *operator new(size_t n)
{
	return new_block(n);
}

void *operator new[](size_t n)
{
	return new_block(n);
}

void *operator new(size_t n, const std::nothrow_t &) noexcept
{
	count_one();
	return REAL_MALLOC(n ? n : 1);
}

void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
	count_one();
	return REAL_MALLOC(n ? n : 1);
}

void *operator new(size_t n, std::align_val_t a)
{
	return new_aligned(n, a);
}

void *operator new[](size_t n, std::align_val_t a)
{
	return new_aligned(n, a);
}

void *operator new(size_t n, std::align_val_t a,
		   const std::nothrow_t &) noexcept
{
	count_one();
	return REAL_MEMALIGN((size_t)a, n ? n : 1);
}

void *operator new[](size_t n, std::align_val_t a,
		     const std::nothrow_t &) noexcept
{
	count_one();
	return REAL_MEMALIGN((size_t)a, n ? n : 1);
}

void operator delete(void *p) noexcept
{
	REAL_FREE(p);
}

void operator delete[](void *p) noexcept
{
	REAL_FREE(p);
}

void operator delete(void *p, size_t) noexcept
{
	REAL_FREE(p);
}

void operator delete[](void *p, size_t) noexcept
{
	REAL_FREE(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
	REAL_FREE(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
	REAL_FREE(p);
}

void operator delete(void *p, std::align_val_t) noexcept
{
	REAL_FREE(p);
}

void operator delete[](void *p, std::align_val_t) noexcept
{
	REAL_FREE(p);
}

void operator delete(void *p, size_t, std::align_val_t) noexcept
{
	REAL_FREE(p);
}

void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
	REAL_FREE(p);
}

void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
	REAL_FREE(p);
}

void operator delete[](void *p, std::align_val_t,
		       const std::nothrow_t &) noexcept
{
	REAL_FREE(p);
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

/* Plain drivers: each channel's table first, then what it is bound to. */
struct src_chan {
	media_src_ops ops;
	const media_dst_ops *peer;
	int32_t bind_ret;
};

struct dst_chan {
	media_dst_ops ops;
	const media_src_ops *peer;
	int32_t bind_ret;
};

int32_t src_bind(const media_src_ops *s, const media_dst_ops *d)
{
	src_chan *c = (src_chan *)s;
	if (!c->bind_ret)
		c->peer = d;
	return c->bind_ret;
}

int32_t src_unbind(const media_src_ops *s)
{
	((src_chan *)s)->peer = nullptr;
	return 0;
}

int32_t src_getbind(const media_src_ops *s, const media_dst_ops **d)
{
	*d = ((const src_chan *)s)->peer;
	return 0;
}

int32_t dst_bind(const media_src_ops *s, const media_dst_ops *d)
{
	dst_chan *c = (dst_chan *)d;
	if (!c->bind_ret)
		c->peer = s;
	return c->bind_ret;
}

int32_t dst_unbind(const media_dst_ops *d)
{
	((dst_chan *)d)->peer = nullptr;
	return 0;
}

int32_t dst_getbind(const media_src_ops **s, const media_dst_ops *d)
{
	*s = ((const dst_chan *)d)->peer;
	return 0;
}

#define SRC                                                                 \
	{                                                                   \
		{ src_bind, src_unbind, src_getbind, src_bind }, nullptr, 0 \
	}
#define DST                                                                \
	{                                                                  \
		{ nullptr, dst_bind, dst_unbind, dst_getbind }, nullptr, 0 \
	}

int32_t info_get(void *arg)
{
	*(int *)arg += 1;
	return 0;
}

int32_t vpu_status()
{
	return 7;
}

class NoAlloc : public LoadedTest
{
protected:
	int fd = -1;
	src_chan vpu[MEDIA_VPU_CHAN_NUM] = { SRC, SRC, SRC, SRC };
	dst_chan enc[MEDIA_ENC_CHAN_NUM] = { DST, DST, DST, DST,
					     DST, DST, DST, DST };
	dst_chan vou = DST;
	dst_chan aux = DST;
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

	/* Every channel registered at 1920x1080. */
	void register_all()
	{
		for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
			EXPECT_EQ(media_src_register(MEDIA_CHAN_BASE + n,
						     &vpu[n].ops, 1920, 1080),
				  0);
		for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++)
			EXPECT_EQ(media_dst_register(MEDIA_CHAN_BASE + n,
						     &enc[n].ops, 1920, 1080),
				  0);
		EXPECT_EQ(
			media_dst_register(MEDIA_DST_VOU, &vou.ops, 1920, 1080),
			0);
		EXPECT_EQ(
			media_dst_register(MEDIA_DST_AUX, &aux.ops, 1920, 1080),
			0);
	}
};

TEST_F(NoAlloc, Registration)
{
	count.start();
	register_all();
	EXPECT_EQ(media_src_register(0x104, &vpu[0].ops, 8, 8),
		  MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_dst_register(0x501, &enc[0].ops, 8, 8),
		  MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_src_register(0x100, nullptr, 8, 8), MEDIA_ERR_NULL_PTR);
	for (unsigned n = 0; n < MEDIA_VPU_CHAN_NUM; n++)
		EXPECT_EQ(media_src_unregister(MEDIA_CHAN_BASE + n), 0);
	for (unsigned n = 0; n < MEDIA_ENC_CHAN_NUM; n++)
		EXPECT_EQ(media_dst_unregister(MEDIA_CHAN_BASE + n), 0);
	EXPECT_EQ(media_dst_unregister(MEDIA_DST_VOU), 0);
	EXPECT_EQ(media_dst_unregister(MEDIA_DST_AUX), 0);
	EXPECT_EQ(media_src_unregister(0x99), MEDIA_ERR_BAD_CHAN);

	media_info a = { 1, info_get, nullptr }, b = { 2, info_get, nullptr };
	int seen = 0;
	EXPECT_EQ(media_info_register(&a), 0);
	EXPECT_EQ(media_info_register(&b), 0);
	EXPECT_EQ(media_info_find(2, &seen), 0);
	EXPECT_EQ(media_info_find(3, &seen), MEDIA_ERR_NOT_FOUND);
	EXPECT_EQ(media_info_unregister(&a), 0);
	EXPECT_EQ(media_info_unregister(&b), 0);
	EXPECT_EQ(media_info_find(2, &seen), MEDIA_ERR_NULL_PTR);
	EXPECT_EQ(media_vpu_register(vpu_status), 0);
	EXPECT_EQ(media_get_vpu_status(), 7);
	EXPECT_EQ(media_vpu_unregister(), 0);
	EXPECT_EQ(media_get_vpu_status(), 0);
	EXPECT_EQ(count.stop(), 0);
	EXPECT_EQ(seen, 1);
}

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
	enc[2].bind_ret = -77;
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
#if defined(COUNT_BY_HOOK) || defined(REPLACE_MALLOC)
	const long malloc_counts = 1;
#else
	const long malloc_counts = 0; /* the C library's own, uncounted */
#endif
	count.start();
	void *volatile p = malloc(16);
	int *volatile q = new int(3);
	EXPECT_EQ(count.stop(), 1 + malloc_counts);
	free(p);
	delete q;
}

} /* namespace */
