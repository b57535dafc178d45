/*
 * Performs bare versions of the measured operations, for the benchmarks to time beside the real
 * ones: a load, a frame-interval conversion, a pool carving and groups of system calls. The
 * conversion reduces its fraction through a constant table and leaves the table path only when the
 * denominator passes 16 bits; checked_frame_rate compares it with meantime2fps. Apart from that
 * table nothing is kept between calls, and descriptors, buffers and pools belong to the caller.
 */
#include "bench_floor.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace floor_of
{

__attribute__((__noinline__)) uint32_t load(const volatile uint32_t *reg)
{
	return *reg;
}

namespace
{

uint32_t gcd(uint32_t a, uint32_t b)
{
	while (b) {
		uint32_t r = a % b;
		a = b;
		b = r;
	}
	return a;
}

/* gcd(1000, r) for every remainder r of a division by 1000. */
const std::array<uint16_t, 1000> divisors_of_1000 = [] {
	std::array<uint16_t, 1000> t{};
	for (uint32_t r = 0; r < 1000; r++)
		t[r] = (uint16_t)gcd(1000, r);
	return t;
}();

__attribute__((__noinline__)) uint32_t wide_frame_rate(uint32_t num,
						       uint32_t den)
{
	// Truncation can create a new common factor, so the gcd is taken afterwards: 1000/100001
	// becomes 100/10000, then 1/100.
	while (num > 0xffffu || den > 0xffffu) {
		num /= 10u;
		den /= 10u;
	}
	uint32_t g = gcd(den, num);
	return num / g + den / g * 65536u;
}

} /* namespace */

__attribute__((__noinline__)) uint32_t frame_rate(uint32_t us)
{
	uint32_t ms = us / 1000u;

	// Below 1000 us the denominator would be 0, so 0 over 1 is returned.
	if (!ms)
		return 0x00010000u;
	// gcd(1000, ms) equals gcd(1000, ms % 1000), so 1000 entries suffice. For 40000 us, ms is 40,
	// g is 40, and the result is 25 + 1 * 65536.
	uint32_t g = divisors_of_1000[ms % 1000u];
	uint32_t den = ms / g;
	if (__builtin_expect(den > 0xffffu, 0))
		return wide_frame_rate(1000u / g, den);
	return 1000u / g + den * 65536u;
}

bool checked_frame_rate()
{
	for (uint64_t ms = 0; ms <= 0xffffffffu / 1000u; ms++) {
		/* Within the millisecond, kept inside 32 bits at the top. */
		const uint64_t wide = ms * 1000u + ms % 1000u;
		// The last millisecond, 4294967, gives 4294967967, so it is clamped to 4294967295, still
		// within that millisecond.
		const uint32_t us =
			wide > 0xffffffffu ? 0xffffffffu : (uint32_t)wide;
		if (meantime2fps(us) != frame_rate(us)) {
			fprintf(stderr,
				"media_bench: meantime2fps(%u) is 0x%08x, its "
				"floor gives 0x%08x\n",
				us, meantime2fps(us), frame_rate(us));
			return false;
		}
	}
	return true;
}

__attribute__((__noinline__)) int32_t carve(media_mem_pool *pool,
					    media_mem_block *block,
					    uint32_t size, uint32_t align)
{
	if (!align)
		align = 4;
	uint32_t cur = pool->base + pool->used;
	// The mask needs a power of two: 0x40001001 aligned to 64 becomes 0x40001040.
	uint32_t start = (cur + align - 1u) & (0u - align);
	uint32_t end = start + size;
	// Checked before anything is written, so a refused request leaves pool and block unchanged.
	if (cur < pool->base || start < cur || end < start ||
	    end - pool->base > pool->size)
		return MEDIA_ERR_NO_MEM;
	block->addr = start;
	block->alt_addr = pool->alt_base + (start - pool->base);
	block->size = size;
	pool->used = end - pool->base;
	return 0;
}

__attribute__((__noinline__)) int three_ioctls(int fd)
{
	int n = 0, r = 0;
	r |= ioctl(fd, FIONREAD, &n);
	r |= ioctl(fd, FIONREAD, &n);
	r |= ioctl(fd, FIONREAD, &n);
	return r;
}

namespace
{

/* One copy of a record between two places of this process's memory by
 * the system call the host kit copies with; false unless it all came. */
bool copy_record(pid_t self, void *to, const void *from, size_t n, bool out)
{
	struct iovec local = { const_cast<void *>(out ? from : to), n };
	struct iovec remote = { out ? to : const_cast<void *>(from), n };
	ssize_t done = out ? process_vm_writev(self, &local, 1, &remote, 1, 0)
			   : process_vm_readv(self, &local, 1, &remote, 1, 0);
	// A short transfer counts as failure too.
	return done == (ssize_t)n;
}

} /* namespace */

__attribute__((__noinline__)) int round_trip_calls(int fd, pid_t self,
						   media_bind_param *user)
{
	media_bind_param kernel;
	int n = 0, r = 0;
	bool copied = true;
	/* The bind: its record in. */
	r |= ioctl(fd, FIONREAD, &n);
	copied &= copy_record(self, &kernel, user, sizeof(kernel), false);
	/* The query: its record in, the answer out. */
	r |= ioctl(fd, FIONREAD, &n);
	copied &= copy_record(self, &kernel, user, sizeof(kernel), false);
	copied &= copy_record(self, user, &kernel, sizeof(kernel), true);
	/* The unbind: its record in. */
	r |= ioctl(fd, FIONREAD, &n);
	copied &= copy_record(self, &kernel, user, sizeof(kernel), false);
	// A failed copy overrides the ioctl results.
	return copied ? r : -1;
}

__attribute__((__noinline__)) long read_proc_stat(char *buf, size_t size)
{
	int fd = open("/proc/self/stat", O_RDONLY);
	if (fd < 0)
		return -1;
	long total = 0;
	ssize_t n;
	// Each read overwrites buf; only the byte count accumulates.
	while ((n = read(fd, buf, size)) > 0)
		total += n;
	close(fd);
	return total;
}

} /* namespace floor_of */
