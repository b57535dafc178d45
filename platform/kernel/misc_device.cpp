/* Misc character devices, reachable as /dev/<name>: major 10, a fixed
 * minor or one given from the 64 dynamic ones, the highest free first. */
#include <cstring>
#include <string>

#include "linux/errno.h"
#include "linux/miscdevice.h"
#include "platform/machine.h"

namespace kx
{

static const int dynamic_minors = 64;

static bool minor_taken_locked(struct files_state &fs, int minor)
	REQUIRES(fs.lock)
{
	for (const struct misc_node &n : fs.misc)
		if (n.misc->minor == minor)
			return true;
	return false;
}

static bool name_taken_locked(struct files_state &fs, const char *name)
	REQUIRES(fs.lock)
{
	for (const struct misc_node &n : fs.misc)
		if (strcmp(n.misc->name, name) == 0)
			return true;
	return false;
}

/* The highest dynamic minor that no device has: bit i of misc_minors
 * stands for minor 63 - i.  A fixed minor among them is skipped, where
 * the kernel of this era would have given it twice.  -1 when none is
 * left. */
static int alloc_dynamic_minor_locked(struct files_state &fs) REQUIRES(fs.lock)
{
	for (int i = 0; i < dynamic_minors; i++) {
		int minor = dynamic_minors - 1 - i;
		if (!(fs.misc_minors & ((uint64_t)1 << i)) &&
		    !minor_taken_locked(fs, minor)) {
			fs.misc_minors |= (uint64_t)1 << i;
			return minor;
		}
	}
	return -1;
}

} /* namespace kx */

int misc_register(struct miscdevice *misc)
{
	long fault;
	if (kx::fault_injected("misc_register", &fault))
		return (int)fault;
	if (!misc || !misc->name || !misc->fops || misc->minor < 0 ||
	    misc->minor > MISC_DYNAMIC_MINOR)
		return -EINVAL;
	struct timespec made = kx::node_time_now();
	std::string path = std::string("/dev/") + misc->name;
	struct kx::files_state &fs = kx::machine().files;
	{
		kx::host_lock hold(fs.lock);
		/* A device registered already has its minor taken by
		 * itself. */
		if (kx::minor_taken_locked(fs, misc->minor))
			return -EBUSY;
		if (kx::name_taken_locked(fs, misc->name))
			return -EEXIST;
		bool dynamic = misc->minor == MISC_DYNAMIC_MINOR;
		if (dynamic) {
			int minor = kx::alloc_dynamic_minor_locked(fs);
			if (minor < 0)
				return -EBUSY;
			misc->minor = minor;
		}
		fs.misc.push_back({ misc, dynamic, ++fs.next_dev_ino, made,
				    fs.node_uid, fs.node_gid, path });
	}
	kx::node_changed(path, true);
	return 0;
}

int misc_deregister(struct miscdevice *misc)
{
	struct kx::files_state &fs = kx::machine().files;
	std::string path;
	{
		kx::host_lock hold(fs.lock);
		auto it = fs.misc.begin();
		while (it != fs.misc.end() && it->misc != misc)
			++it;
		if (it == fs.misc.end())
			return -EINVAL;
		/* A dynamic minor goes back, and the device asks for one
		 * again if it registers again, as later kernels have it. */
		if (it->dynamic) {
			fs.misc_minors &= ~((uint64_t)1 << (kx::dynamic_minors -
							    1 - misc->minor));
			misc->minor = MISC_DYNAMIC_MINOR;
		}
		path = std::move(it->path);
		fs.misc.erase(it);
	}
	kx::node_changed(path, false);
	return 0;
}
