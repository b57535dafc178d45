/*
 * The PTS time base under any sequence of counter values, sets, reads,
 * conversions and opens of the control device, step by step against the
 * plain 64-bit reference model of the tests: every result must be the
 * model's, and the raw counter and rate must be what the machine shows.
 */
#include <cinttypes>

#include "fuzz_support.h"
#include "media_host.h"
#include "media_process.h"
#include "support/pts_model.h"

namespace
{

const uint32_t counters[] = {
	0,	    1,		0x7f,	    0x80,	0xff,	    0x12345678,
	0x7fffffff, 0x80000000, 0xfffffeff, 0xffffff00, 0xfffffff0, 0xffffffff,
};

const uint64_t values[] = {
	0,
	1,
	0xffffffffull,
	0x100000000ull,
	0x00000002ffffff00ull,
	0x0000000500000100ull,
	0x7fffffffffffffffull,
	0xffffffff00000000ull,
	0xfffffffffffffff0ull,
	0xffffffffffffffffull,
};

/* A counter value: an edge, a step forwards (short or long) or back, or
 * any value. */
uint32_t next_counter(fuzz::input &in, uint32_t c)
{
	switch (in.u8() % 5) {
	case 0:
		return in.pick(counters);
	case 1:
		return c + in.u8();
	case 2:
		return c + in.u32();
	case 3:
		return c - in.u16();
	default:
		return in.u32();
	}
}

/* A software PTS to convert: near the model's now, or anywhere. */
uint64_t pick_soft(fuzz::input &in, uint64_t now)
{
	switch (in.u8() % 4) {
	case 0:
		return now + (int64_t)(int32_t)in.u32();
	case 1:
		return now + in.u64();
	case 2:
		return in.pick(values);
	default:
		return now;
	}
}

uint32_t pick_hw(fuzz::input &in, uint32_t c)
{
	switch (in.u8() % 3) {
	case 0:
		return c - in.u16();
	case 1:
		return c + in.u16();
	default:
		return in.u32();
	}
}

const uint32_t rates[] = { 90000, 27000000, 1, 0, 0xffffffff };

} /* namespace */

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in(data, size);
	model::pts m;
	int fd = -1;

	host_reset();
	uint32_t rate = in.pick(rates);
	host_clock_set_rate("pts_clk", rate);
	uint32_t c = in.u32();
	host_pts_counter_set(c);
	FUZZ_CHECK(host_module_load() == 0, "load");
	m.clear();

	for (unsigned step = 0; step < 512 && !in.empty(); step++) {
		switch (in.u8() % 8) {
		case 0:
		case 1:
			c = next_counter(in, c);
			host_pts_counter_set(c);
			break;
		case 2: {
			uint64_t v = pick_soft(in, m.last);
			FUZZ_CHECK(set_pts_soft64(v) == 0, "set");
			m.set(v, c);
			break;
		}
		case 3: {
			uint64_t got = get_pts_soft64();
			uint64_t want = m.read(c);
			FUZZ_CHECK(got == want,
				   "read at 0x%08" PRIx32 ": 0x%016" PRIx64
				   ", model 0x%016" PRIx64,
				   c, got, want);
			break;
		}
		case 4: {
			uint64_t s = pick_soft(in, m.last);
			uint32_t got = get_pts_hw32_from_soft64(s);
			uint32_t want = m.hw32_from_soft64(s, c);
			FUZZ_CHECK(got == want,
				   "hw32 of 0x%016" PRIx64 " at 0x%08" PRIx32
				   ": 0x%08" PRIx32 ", model 0x%08" PRIx32,
				   s, c, got, want);
			break;
		}
		case 5: {
			uint32_t h = pick_hw(in, c);
			uint64_t got = get_pts_soft64_from_hw32(h);
			uint64_t want = m.soft64_from_hw32(h, c);
			FUZZ_CHECK(got == want,
				   "soft64 of 0x%08" PRIx32 " at 0x%08" PRIx32
				   ": 0x%016" PRIx64 ", model 0x%016" PRIx64,
				   h, c, got, want);
			break;
		}
		case 6:
			FUZZ_CHECK(get_pts() == c, "raw counter");
			FUZZ_CHECK(get_pts_rate() == rate, "rate");
			break;
		default:
			/* An open clears the software PTS; closes change
			 * nothing. */
			if (fd >= 0 && (in.u8() & 1)) {
				FUZZ_CHECK(host_close(fd) == 0, "close");
				fd = -1;
				break;
			}
			if (fd >= 0)
				host_close(fd);
			fd = host_open(MEDIA_DEVICE_PATH);
			FUZZ_CHECK(fd >= 0, "open: %d", fd);
			m.clear();
			break;
		}
	}

	host_reset();
	return 0;
}
