/*
 * The floors: the least that each measured operation's work costs here.
 * Defined in their own file and kept out of line, so that the compiler
 * cannot fold them into the loop that measures them, just as it cannot
 * fold the module's exported functions into their callers.
 */
#ifndef BENCH_FLOOR_H
#define BENCH_FLOOR_H

#include <cstddef>
#include <cstdint>

#include "bench_rig.h"
#include "media_process.h"

namespace floor_of
{

/* One volatile 32-bit load through the pointer. */
uint32_t load(const volatile uint32_t *reg);

/* A frame rate from an interval: the cut to whole milliseconds and one
 * more division, 1000 / ms frames per second. */
uint32_t rate_of_interval(uint32_t us);

/* Carving one aligned block: round up, test the room, fill, advance. */
int32_t carve(media_mem_pool *pool, media_mem_block *block, uint32_t size,
	      uint32_t align);

/* The status dump's text formatted into buf with snprintf, line by line
 * as the dump writes it; returns its length. */
size_t format_dump(char *buf, size_t size, const rig::dump_values &v);

} /* namespace floor_of */

#endif /* BENCH_FLOOR_H */
