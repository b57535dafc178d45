/*
 * Frame-rate helpers: a running mean of the interval between calls, and
 * the conversion of a mean interval into a reduced frame-rate fraction.
 * All of it unsigned 32-bit arithmetic, wrapping where it overflows.
 */
#include "media_manage/media_manage.h"
#include <linux/module.h>
#include <linux/time.h>

#define MEDIA_FRMRATE_WINDOW 10u
#define MEDIA_FPS_FIELD_MAX 0xFFFFu

uint32_t max_divisor(uint32_t a, uint32_t b)
{
	u32 x = a > b ? a : b;
	u32 y = a > b ? b : a;

	while (y) {
		u32 r = x % y;

		x = y;
		y = r;
	}
	return x;
}

uint32_t meantime2fps(uint32_t meantime_us)
{
	u32 ms = meantime_us / 1000u;
	u32 g, num, den;

	/* Below a millisecond the rate reads as zero frames per second. */
	if (!ms)
		return 0x00010000u;
	g = max_divisor(1000u, ms);
	num = 1000u / g;
	den = ms / g;
	while (num > MEDIA_FPS_FIELD_MAX || den > MEDIA_FPS_FIELD_MAX) {
		num /= 10u;
		den /= 10u;
	}
	/* Dividing by ten may leave a common factor behind. */
	g = max_divisor(num, den);
	num /= g;
	den /= g;
	return num + den * 65536u;
}
EXPORT_SYMBOL(meantime2fps);

int32_t media_frmrate_status(media_frmrate *rec)
{
	struct timeval tv;

	do_gettimeofday(&tv);
	rec->now_time.tv_sec = (int32_t)tv.tv_sec;
	rec->now_time.tv_usec = (int32_t)tv.tv_usec;

	if (!rec->count) {
		rec->meantime = 0;
	} else {
		u32 delta = ((u32)rec->now_time.tv_sec -
			     (u32)rec->last_time.tv_sec) *
				    1000000u +
			    ((u32)rec->now_time.tv_usec -
			     (u32)rec->last_time.tv_usec);

		rec->meantime = (delta + rec->meantime * (rec->count - 1u)) /
				rec->count;
	}
	rec->last_time = rec->now_time;
	rec->count = rec->count + 1u >= MEDIA_FRMRATE_WINDOW
			     ? MEDIA_FRMRATE_WINDOW
			     : rec->count + 1u;
	return 0;
}
EXPORT_SYMBOL(media_frmrate_status);
