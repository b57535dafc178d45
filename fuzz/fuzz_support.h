/*
 * What the fuzzers share: reading an input front to back as a script of
 * operations, the calling process's memory at good, faulting, read-only
 * and half-readable addresses, and the check that stops a run.
 */
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* A broken guarantee: said once, then the run stops, so that libFuzzer
 * keeps the input that led here. */
#define FUZZ_CHECK(cond, ...)                                          \
	do {                                                           \
		if (!(cond)) {                                         \
			fprintf(stderr, "%s:%d: check failed: %s\n  ", \
				__FILE__, __LINE__, #cond);            \
			fprintf(stderr, __VA_ARGS__);                  \
			fprintf(stderr, "\n");                         \
			abort();                                       \
		}                                                      \
	} while (0)

namespace fuzz
{

/* The input, read from the front.  Past its end every value reads 0, so
 * that any input is a complete script. */
class input
{
public:
	input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

	bool empty() const { return n_ == 0; }

	uint8_t u8()
	{
		if (!n_)
			return 0;
		n_--;
		return *p_++;
	}

	uint16_t u16() { return (uint16_t)(u8() | u8() << 8); }
	uint32_t u32() { return (uint32_t)u16() | (uint32_t)u16() << 16; }
	uint64_t u64() { return (uint64_t)u32() | (uint64_t)u32() << 32; }

	void bytes(void *to, size_t len)
	{
		unsigned char *d = static_cast<unsigned char *>(to);
		for (size_t i = 0; i < len; i++)
			d[i] = u8();
	}

	/* One of the listed values, or (for a selector past the list) any
	 * value of the type: hand-picked edges most of the time. */
	template <typename T, size_t N> T pick(const T (&values)[N])
	{
		uint8_t sel = u8();
		if (sel < 0xC0)
			return values[sel % N];
		T v;
		bytes(&v, sizeof(v));
		return v;
	}

private:
	const uint8_t *p_;
	size_t n_;
};

/* Memory of the calling process: a good page, a page mapped for no
 * access, a page that can be made read-only, and another page mapped for
 * no access, so that nothing past either good page can be reached. */
class user_pages
{
public:
	user_pages() : page_((size_t)sysconf(_SC_PAGESIZE))
	{
		void *p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			abort();
		base_ = static_cast<char *>(p);
		mprotect(base_ + page_, page_, PROT_NONE);
		mprotect(base_ + 3 * page_, page_, PROT_NONE);
	}
	~user_pages() { munmap(base_, 4 * page_); }
	user_pages(const user_pages &) = delete;
	user_pages &operator=(const user_pages &) = delete;

	size_t page() const { return page_; }
	/* The start of the good page. */
	char *good() const { return base_; }
	/* The first byte of the faulting page. */
	char *fault() const { return base_ + page_; }
	/* n readable bytes right before the faulting page. */
	char *tail(size_t n) const { return base_ + page_ - n; }
	/* The page that read_only() protects. */
	char *spare() const { return base_ + 2 * page_; }
	void read_only(bool on) const
	{
		mprotect(spare(), page_,
			 on ? PROT_READ : PROT_READ | PROT_WRITE);
	}

private:
	char *base_;
	size_t page_;
};

/* Addresses that no copy can use: the first page, one that wraps the
 * address space, and one the kernel keeps for itself. */
inline uintptr_t bad_address(input &in)
{
	switch (in.u8() % 4) {
	case 0:
		return 0;
	case 1:
		return in.u16() % 4096u;
	case 2:
		return ~(uintptr_t)0 - (in.u8() % 16);
	default:
		return sizeof(uintptr_t) == 8 ? (uintptr_t)0xffff800000000000ull
					      : (uintptr_t)0xc0000000u;
	}
}

} /* namespace fuzz */

#endif /* FUZZ_SUPPORT_H */
