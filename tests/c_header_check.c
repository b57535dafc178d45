/* The public headers must be plain C99. */
#include "media_host.h"
#include "media_process.h"
#include "media_process_testing.h"

/* Takes something from the three public headers in one C source, so a construct that only C++
   accepts stops the build here. */
static int32_t src_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)src;
	(void)dst;
	return 0;
}

/* The prototype satisfies builds that warn about external functions without one. */
int check(void);
int check(void)
{
	media_src_ops ops = { src_bind, 0, 0, 0 };
	media_bind_param p = { MEDIA_CHAN_BASE, 0 };
	media_version v = { 0, 0, 0 };
	media_fake_call want = { MEDIA_FAKE_DST_BIND, 0, 0, 0 };
	(void)v;
	want.dst = media_fake_dst(0x101);
	return media_src_register(p.src, &ops, 640, 480) + (int)MEDIA_IOC_BIND +
	       host_module_load() + media_fake_log_equal(&want, 1);
}
