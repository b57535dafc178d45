/*
 * A media driver's first steps: one VPU channel and one encoder channel,
 * each with its operation table, registered after the control device is
 * opened (the open clears the module's tables), then bound through the
 * control device, queried, unbound, and the kernel log read.
 *
 * Each channel is its table: the module hands the entries table
 * addresses only, and maps a table a driver reports back to its channel.
 */
#include <media_host.h>
#include <media_process.h>
#include <stdio.h>

/* What each channel is bound to: the bindings live in the drivers. */
static const media_dst_ops *vpu0_peer;
static const media_src_ops *enc0_peer;

static int32_t vpu0_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)src;
	vpu0_peer = dst;
	return 0;
}

static int32_t vpu0_unbind(const media_src_ops *src)
{
	(void)src;
	vpu0_peer = NULL;
	return 0;
}

static int32_t vpu0_getbind(const media_src_ops *src, const media_dst_ops **dst)
{
	(void)src;
	*dst = vpu0_peer;
	return 0;
}

/* The auxiliary destination has no driver entries of its own called. */
static int32_t vpu0_bind_aux(const media_src_ops *src, const media_dst_ops *aux)
{
	(void)src;
	(void)aux;
	return -1;
}

static const media_src_ops vpu0_ops = {
	.bind = vpu0_bind,
	.unbind = vpu0_unbind,
	.getbind = vpu0_getbind,
	.bind_aux = vpu0_bind_aux,
};

static int32_t enc0_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)dst;
	if (enc0_peer)
		return -16; /* one source at a time */
	enc0_peer = src;
	return 0;
}

static int32_t enc0_unbind(const media_dst_ops *dst)
{
	(void)dst;
	enc0_peer = NULL;
	return 0;
}

static int32_t enc0_getbind(const media_src_ops **src, const media_dst_ops *dst)
{
	(void)dst;
	*src = enc0_peer;
	return 0;
}

static const media_dst_ops enc0_ops = {
	.reserved = NULL,
	.bind = enc0_bind,
	.unbind = enc0_unbind,
	.getbind = enc0_getbind,
};

static int failures;

static void check(const char *what, long got, long want)
{
	printf("%-50s = %ld\n", what, got);
	if (got != want) {
		printf("  expected %ld\n", want);
		failures++;
	}
}

int main(void)
{
	host_reset();
	check("host_module_load()", host_module_load(), 0);

	int fd = host_open(MEDIA_DEVICE_PATH);
	check("host_open(\"/dev/media_process\") >= 0", fd >= 0, 1);

	/* After the open: it cleared every channel slot. */
	check("media_src_register(0x100, &vpu0_ops, 1280, 720)",
	      media_src_register(0x100, &vpu0_ops, 1280, 720), 0);
	check("media_dst_register(0x100, &enc0_ops, 1280, 720)",
	      media_dst_register(0x100, &enc0_ops, 1280, 720), 0);

	media_bind_param p = { 0x100, 0x100 };
	check("ioctl(MEDIA_IOC_BIND, {0x100, 0x100})",
	      host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&p), 0);
	check("  the encoder holds the VPU's table", enc0_peer == &vpu0_ops, 1);

	media_bind_param q = { 0x100, 0 };
	check("ioctl(MEDIA_IOC_GETBIND, {0x100, 0})",
	      host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&q), 0);
	check("  record's dst", q.dst, 0x100);

	check("media_unbind(0x100)", media_unbind(0x100), 0);
	check("  the VPU channel feeds nothing", vpu0_peer == NULL, 1);

	/* What the module logged, level markers as written. */
	printf("kernel log:\n%s", host_log());

	media_src_unregister(0x100);
	media_dst_unregister(0x100);
	host_close(fd);
	check("host_module_unload()", host_module_unload(), 0);
	return failures ? 1 : 0;
}
