/* Misc character devices, reachable as /dev/<name>. */
#include <cstring>

#include "linux/errno.h"
#include "linux/miscdevice.h"
#include "platform/machine.h"

namespace kx
{

/* Called with the files lock held. */
static bool misc_name_taken(const char *name)
{
	for (struct miscdevice *m : machine().files.misc)
		if (strcmp(m->name, name) == 0)
			return true;
	return false;
}

} /* namespace kx */

int misc_register(struct miscdevice *misc)
{
	long fault;
	if (kx::fault_injected("misc_register", &fault))
		return (int)fault;
	if (!misc || !misc->name || !misc->fops)
		return -EINVAL;
	struct kx::files_state &fs = kx::machine().files;
	std::lock_guard<std::mutex> hold(fs.lock);
	if (kx::misc_name_taken(misc->name))
		return -EBUSY;
	if (misc->minor == MISC_DYNAMIC_MINOR)
		misc->minor = 64 + fs.next_minor++;
	fs.misc.push_back(misc);
	return 0;
}

int misc_deregister(struct miscdevice *misc)
{
	struct kx::files_state &fs = kx::machine().files;
	std::lock_guard<std::mutex> hold(fs.lock);
	for (auto it = fs.misc.begin(); it != fs.misc.end(); ++it) {
		if (*it == misc) {
			fs.misc.erase(it);
			return 0;
		}
	}
	return -EINVAL;
}
