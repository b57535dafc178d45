/*
 * Frame-rate helpers: a running mean of the interval between calls, and
 * the conversion of a mean interval into a reduced frame-rate fraction.
 * All of it unsigned 32-bit arithmetic, wrapping where it overflows.
 */
#include "media_manage/media_manage.h"
#include <linux/bitops.h>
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

/*
 * 1000 = 2^3 * 5^3, so its greatest common divisor with ms is made of the
 * twos and fives that ms shares with it, at most three of each: a bit scan
 * and remainders by constants find it without Euclid's loop, and both
 * terms are divided by constants only.
 */
static void fps_reduce_by_1000(u32 ms, u32 *num, u32 *den)
{
	u32 twos = __ffs(ms);
	u32 n, d;

	if (twos > 3u)
		twos = 3u;
	n = 1000u >> twos;
	d = ms >> twos;
	if (d % 125u == 0) {
		n /= 125u;
		d /= 125u;
	} else if (d % 25u == 0) {
		n /= 25u;
		d /= 25u;
	} else if (d % 5u == 0) {
		n /= 5u;
		d /= 5u;
	}
	*num = n;
	*den = d;
}

uint32_t meantime2fps(uint32_t meantime_us)
{
	u32 ms = meantime_us / 1000u;
	u32 g, num, den;

	/* Below a millisecond the rate reads as zero frames per second. */
	if (!ms)
		return 0x00010000u;
	fps_reduce_by_1000(ms, &num, &den);
	/* Lowest terms already, unless the denominator is too wide for its
	 * field; dividing by ten may then leave a common factor behind. */
	if (den > MEDIA_FPS_FIELD_MAX) {
		while (num > MEDIA_FPS_FIELD_MAX || den > MEDIA_FPS_FIELD_MAX) {
			num /= 10u;
			den /= 10u;
		}
		g = max_divisor(num, den);
		num /= g;
		den /= g;
	}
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
