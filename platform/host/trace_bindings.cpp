/* Bindings on the timeline, followed from the control device's commands. */
#include "platform/host/trace_bindings.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "asm/uaccess.h"
#include "media_process.h"
#include "platform/kernel/trace.h"

namespace kx
{

namespace
{

struct bindings {
	std::mutex lock;
	/* Each destination's source as last seen (0: none), and its
	 * track's name, kept for the life of the process: the recorder
	 * keeps only the name's address. */
	std::map<media_chan_id, media_chan_id> source;
	std::map<media_chan_id, std::string> track;
};

bindings &the_bindings()
{
	static bindings *b = new bindings(); /* outlives threads exiting */
	return *b;
}

/* Lock held. */
void set_locked(bindings &b, media_chan_id dst, media_chan_id src)
{
	auto seen = b.source.find(dst);
	if (seen != b.source.end() && seen->second == src)
		return;
	b.source[dst] = src;
	std::string &name = b.track[dst];
	if (name.empty()) {
		char buf[32];
		snprintf(buf, sizeof(buf), "binding 0x%x", dst);
		name = buf;
	}
	trace_counter("binding", name.c_str(), src);
}

} /* namespace */

void trace_binding_command(unsigned cmd, unsigned long arg, long result)
{
	if (!trace_on() || result != 0 ||
	    (cmd != MEDIA_IOC_BIND && cmd != MEDIA_IOC_UNBIND &&
	     cmd != MEDIA_IOC_GETBIND))
		return;
	media_bind_param p;
	if (__copy_from_user(&p, (const void __user *)arg, sizeof(p)) != 0)
		return;
	bindings &b = the_bindings();
	std::lock_guard<std::mutex> hold(b.lock);
	if (cmd != MEDIA_IOC_UNBIND && p.dst) {
		/* A bind, or a query that found the pair. */
		set_locked(b, p.dst, p.src);
		return;
	}
	/* An unbind names the source, as a query that found it bound to
	 * nothing does: its destination is the one it was seen bound to. */
	for (auto &[dst, src] : b.source)
		if (src == p.src && p.src) {
			set_locked(b, dst, 0);
			break;
		}
}

void trace_bindings_cleared()
{
	if (!trace_on())
		return;
	bindings &b = the_bindings();
	std::lock_guard<std::mutex> hold(b.lock);
	for (auto &[dst, src] : b.source)
		if (src)
			set_locked(b, dst, 0);
}

} /* namespace kx */
