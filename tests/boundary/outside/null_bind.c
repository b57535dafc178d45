/*
 * A destination driver that leaves its bind entry null.  Registration takes
 * the table; the bind command then calls through the null entry, and the
 * program ends by signal 11 after the module's oops report.
 */
#include <stdio.h>

#include "media_host.h"
#include "media_process.h"

static int32_t vpu_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)src;
	(void)dst;
	return 0;
}

static int32_t vpu_unbind(const media_src_ops *src)
{
	(void)src;
	return 0;
}

static int32_t vpu_getbind(const media_src_ops *src, const media_dst_ops **dst)
{
	(void)src;
	*dst = NULL;
	return 0;
}

static int32_t enc_unbind(const media_dst_ops *dst)
{
	(void)dst;
	return 0;
}

static int32_t enc_getbind(const media_src_ops **src, const media_dst_ops *dst)
{
	(void)dst;
	*src = NULL;
	return 0;
}

static const media_src_ops vpu0 = { vpu_bind, vpu_unbind, vpu_getbind, NULL };
static const media_dst_ops enc1 = { NULL, NULL, enc_unbind, enc_getbind };

int main(void)
{
	media_bind_param bind = { MEDIA_CHAN_BASE + 0, MEDIA_CHAN_BASE + 1 };
	long ret;
	int fd;

	host_reset();
	if (host_module_load() != 0)
		return 2;
	fd = host_open(MEDIA_DEVICE_PATH);
	if (fd < 0)
		return 2;
	if (media_src_register(bind.src, &vpu0, 64, 64) != 0 ||
	    media_dst_register(bind.dst, &enc1, 64, 64) != 0)
		return 2;
	ret = host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind);
	printf("null_bind: the bind returned %ld\n", ret);
	return 1;
}
