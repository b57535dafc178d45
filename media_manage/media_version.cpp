/*
 * Version data: the hardware and software version numbers and the build
 * date, coded as 0xYYYYMMDD with one decimal digit per nibble.
 */
#include "media_manage/media_manage.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/string.h>

/* When the module was compiled, "Mmm dd yyyy". */
static const char media_build_date[] = __DATE__;

static const char *const month_names[12] = {
	"Jan", "Feb", "Mar", "Apr", "May", "Jun",
	"Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};
static const u8 month_numbers[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };

static bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

uint32_t media_date_to_number(const char *date)
{
	char date_buf[16];
	char work[16];
	u32 month = 0, result = 0, j = 0;
	size_t i, len;

	/* Zeroed first, so that a short text reads as zeros, not garbage. */
	__memzero(date_buf, sizeof(date_buf));
	snprintf(date_buf, sizeof(date_buf), "%s", date);
	__memzero(work, sizeof(work));
	/* The month is the first three characters: cutting is the point. */
	if (snprintf(work, 4, "%s", date_buf) < 0)
		return 0;

	/* No early exit: the last matching name would win. */
	for (i = 0; i < ARRAY_SIZE(month_names); i++)
		if (strcmp(work, month_names[i]) == 0)
			month = month_numbers[i];

	/* "YYYY MM DD"; a space in place of the day's tens digit reads 0. */
	__memzero(work, sizeof(work));
	memcpy(work, &date_buf[7], 4);
	work[4] = ' ';
	work[5] = month > 9 ? '1' : '0';
	work[6] = (char)('0' + (month > 9 ? month - 10 : month));
	work[7] = ' ';
	if (is_digit(date_buf[4])) {
		work[8] = date_buf[4];
		work[9] = date_buf[5];
	} else {
		work[8] = '0';
		work[9] = date_buf[5];
	}

	len = strlen(work);
	for (i = 0; i < len; i++) {
		if (!is_digit(work[i]))
			continue;
		if (j > 7)
			break;
		result |= (u32)(work[i] - '0') << ((7 - j) * 4);
		j++;
	}
	return result;
}

uint32_t _GetDateFromCompiler(void)
{
	return media_date_to_number(media_build_date);
}

int32_t media_get_version(media_version *version)
{
	printk("-----------------------------------------------\n");
	printk("HARDWARE VERSION : %d\n", MEDIA_HW_VERSION);
	printk("SOFTWARE VERSION : %d\n", MEDIA_SW_VERSION);
	printk("THIS VERSION BUILD ON %x\n", _GetDateFromCompiler());
	printk("Quillmere Co., Ltd.\n");
	printk("-----------------------------------------------\n");

	version->hw_version = MEDIA_HW_VERSION;
	version->sw_version = MEDIA_SW_VERSION;
	version->build_date = _GetDateFromCompiler();
	return 0;
}
