/* media_process's calls into a loaded module's operation tables, for the
 * drivers' trace: the reference drivers report their own entries, and the
 * module's tracepoints after each table call report the others', in the
 * same words ("example_enc.bind(vpu0, example_enc) = 0"). */
#include "drivers/ref_driver.h"

#include <cstring>

#include "media_manage/media_chan_call.h"

namespace ref
{

namespace
{

/* "name.entry(args)": a source's or destination's entry, with the peer
 * the call names first or second as the reference drivers' texts have
 * it; getbind names the reported peer after "reports". */
void report(const char *entry, const void *table, const void *src,
	    const void *dst, bool called_src, int32_t ret)
{
	/* A reference driver's entry has reported itself already. */
	if (owner_of(table))
		return;
	std::string name = table_name(table);
	std::string text = name + "." + entry + "(";
	if (!strcmp(entry, "getbind")) {
		text += name + ")";
		if (ret == 0)
			text += " reports " +
				table_name(called_src ? dst : src);
	} else if (!strcmp(entry, "unbind")) {
		text += name + ")";
	} else {
		text += table_name(src) + ", " + table_name(dst) + ")";
	}
	traced(text, ret);
}

void src_called(void *, const char *entry, const media_src_ops *src,
		const media_dst_ops *dst, int32_t ret)
{
	report(entry, src, src, dst, true, ret);
}

void dst_called(void *, const char *entry, const media_src_ops *src,
		const media_dst_ops *dst, int32_t ret)
{
	report(entry, dst, src, dst, false, ret);
}

} /* namespace */

void trace_module_calls(bool on)
{
	if (on) {
		register_trace_media_src_call(src_called, nullptr);
		register_trace_media_dst_call(dst_called, nullptr);
	} else {
		unregister_trace_media_src_call(src_called, nullptr);
		unregister_trace_media_dst_call(dst_called, nullptr);
	}
}

} /* namespace ref */
