/* Follows media_process's calls into the drivers' tables through its
 * tracepoints, writing a log line for each; with keep=1 its exit leaves
 * its probes registered, which the loader must take away with it. */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/tracepoint.h>
#include <media_process.h>

/* media_process's tracepoints, declared as the module declares them. */
DECLARE_TRACE(media_src_call,
	      TP_PROTO(const char *entry, const media_src_ops *src,
		       const media_dst_ops *dst, int32_t ret),
	      TP_ARGS(entry, src, dst, ret));
DECLARE_TRACE(media_dst_call,
	      TP_PROTO(const char *entry, const media_src_ops *src,
		       const media_dst_ops *dst, int32_t ret),
	      TP_ARGS(entry, src, dst, ret));

static bool keep;
module_param(keep, bool, 0444);

static void tracer_src(void *data, const char *entry, const media_src_ops *src,
		       const media_dst_ops *dst, int32_t ret)
{
	(void)data;
	(void)src;
	(void)dst;
	printk(KERN_INFO "tracer: src %s = %d\n", entry, ret);
}

static void tracer_dst(void *data, const char *entry, const media_src_ops *src,
		       const media_dst_ops *dst, int32_t ret)
{
	(void)data;
	(void)src;
	(void)dst;
	printk(KERN_INFO "tracer: dst %s = %d\n", entry, ret);
}

static int __init tracer_init(void)
{
	int ret = register_trace_media_src_call(tracer_src, NULL);

	if (ret)
		return ret;
	ret = register_trace_media_dst_call(tracer_dst, NULL);
	if (ret)
		unregister_trace_media_src_call(tracer_src, NULL);
	return ret;
}

static void __exit tracer_exit(void)
{
	if (keep)
		return;
	unregister_trace_media_dst_call(tracer_dst, NULL);
	unregister_trace_media_src_call(tracer_src, NULL);
}

module_init(tracer_init);
module_exit(tracer_exit);
MODULE_LICENSE("GPL");
