/*
 * A driver writer's test: their VPU driver's channel 0 bound to a fake
 * encoder through the control device, and the fake's call log asserted.
 */
#include <stdio.h>
#include <stdlib.h>

#include <media_host.h>
#include <media_process.h>
#include <media_process_testing.h>

/* ---- The driver under test: one table per VPU channel ----------------- */

static const media_dst_ops *bound_to[MEDIA_VPU_CHAN_NUM];
static int32_t vpu_bind(const media_src_ops *src, const media_dst_ops *dst);
static int32_t vpu_unbind(const media_src_ops *src);
static int32_t vpu_getbind(const media_src_ops *src, const media_dst_ops **dst);

static const media_src_ops vpu_ops[MEDIA_VPU_CHAN_NUM] = {
	{ vpu_bind, vpu_unbind, vpu_getbind, vpu_bind },
	{ vpu_bind, vpu_unbind, vpu_getbind, vpu_bind },
	{ vpu_bind, vpu_unbind, vpu_getbind, vpu_bind },
	{ vpu_bind, vpu_unbind, vpu_getbind, vpu_bind },
};

static int32_t vpu_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	bound_to[src - vpu_ops] = dst;
	return 0;
}

static int32_t vpu_unbind(const media_src_ops *src)
{
	bound_to[src - vpu_ops] = NULL;
	return 0;
}

static int32_t vpu_getbind(const media_src_ops *src, const media_dst_ops **dst)
{
	*dst = bound_to[src - vpu_ops];
	return 0;
}

/* ---- The test ----------------------------------------------------------- */

static int failures;

static void check(int ok, const char *what)
{
	char log[1024];

	if (ok)
		return;
	failures++;
	media_fake_log_format(log, sizeof(log));
	fprintf(stderr, "FAILED: %s\nthe fake's calls:\n%s", what, log);
}

int main(void)
{
	host_reset();
	media_fake_reset();
	check(host_module_load() == 0, "the module loads");
	/* Every open of the control device clears the registry: register
	 * after it. */
	int fd = host_open(MEDIA_DEVICE_PATH);
	check(fd >= 0, "the control device opens");
	check(media_src_register(0x100, &vpu_ops[0], 1920, 1080) == 0,
	      "VPU channel 0 registers");
	check(media_fake_register_dst(0x101, 1920, 1080) == 0,
	      "fake encoder channel 1 registers");

	/* Bind: the encoder is asked first, then my driver. */
	media_bind_param bind = { 0x100, 0x101 };
	check(host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind) == 0,
	      "the bind succeeds");
	const media_fake_call bound[] = {
		{ MEDIA_FAKE_DST_BIND, &vpu_ops[0], media_fake_dst(0x101), 0 },
	};
	check(media_fake_log_equal(bound, 1), "the encoder's bind, once");
	check(bound_to[0] == media_fake_dst(0x101), "my driver is bound");

	/* The encoder refuses the next bind: my driver is not asked. */
	media_fake_log_clear();
	media_fake_set_result(0x101, MEDIA_FAKE_DST_BIND, -16);
	check(host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind) == -16,
	      "the encoder's refusal reaches the caller");
	const media_fake_call refused[] = {
		{ MEDIA_FAKE_DST_BIND, &vpu_ops[0], media_fake_dst(0x101),
		  -16 },
	};
	check(media_fake_log_equal(refused, 1), "only the encoder's bind");

	/* Asked from the encoder's end, the fake names my channel. */
	media_fake_log_clear();
	media_bind_param query = { 0, 0x101 };
	check(host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&query) == 0 &&
		      query.src == 0x100,
	      "the encoder reports VPU channel 0");
	const media_fake_call asked[] = {
		{ MEDIA_FAKE_DST_GETBIND, NULL, media_fake_dst(0x101), 0 },
	};
	check(media_fake_log_equal(asked, 1), "the encoder's getbind, once");

	host_close(fd);
	host_reset();
	if (failures)
		return EXIT_FAILURE;
	puts("vpu_driver_test: all checks passed");
	return EXIT_SUCCESS;
}
