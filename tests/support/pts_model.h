/*
 * A reference model of the software PTS, written as plainly as possible so
 * that it can be checked against the module step by step.
 *
 * It keeps the 64-bit value last handed out (or set) and the counter value
 * it was read at.  A read adds the ticks the counter moved since, taken
 * modulo 2^32: the module's carry test on the low word comes to exactly
 * this, since adding fewer than 2^32 ticks to a low word wraps it exactly
 * when the new low word is below the old one.  All arithmetic is plain
 * unsigned 64-bit, wrapping modulo 2^64 where the module's high word wraps
 * modulo 2^32.
 */
#ifndef TESTS_PTS_MODEL_H
#define TESTS_PTS_MODEL_H

#include <cstdint>

namespace model
{

struct pts {
	uint64_t last = 0;	   /* software PTS last handed out or set */
	uint32_t last_counter = 0; /* counter value that produced it */

	/* Load and every open: the counter itself, no wraps seen yet. */
	void clear()
	{
		last = 0;
		last_counter = 0;
	}

	void set(uint64_t v, uint32_t counter)
	{
		last = v;
		last_counter = counter;
	}

	uint64_t read(uint32_t counter)
	{
		uint32_t ticks = counter - last_counter;
		last += ticks;
		last_counter = counter;
		return last;
	}

	/* The counter value at which the software PTS is (or was) soft,
	 * assuming soft lies within 2^32 ticks of now. */
	uint32_t hw32_from_soft64(uint64_t soft, uint32_t counter)
	{
		uint64_t now = read(counter);
		return counter + (uint32_t)(soft - now);
	}

	/* The software PTS at the latest instant, at or before now, at which
	 * the counter showed hw. */
	uint64_t soft64_from_hw32(uint32_t hw, uint32_t counter)
	{
		uint64_t now = read(counter);
		uint32_t ago = counter - hw;
		return now - ago;
	}
};

} /* namespace model */

#endif /* TESTS_PTS_MODEL_H */
