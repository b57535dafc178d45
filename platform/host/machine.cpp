/* The kit's reset of the whole machine. */
#include "platform/machine.h"

#include "linux/errno.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/module_loader.h"

extern "C" int host_reset(void)
{
	kx::errno_kept keep;
	/* The call would wait for itself. */
	if (kx::in_file_call() || kx::module_start_stop_here())
		return -EBUSY;
	{
		kx::host_lock hold(kx::machine().module.lock);
		kx::modules_refuse_refs();
	}
	/* As the death of every process would: files go first, those that
	 * calls on other threads still run on when those calls end. */
	kx::unmap_all_areas();
	kx::close_all_files();
	kx::unload_all_modules();
	{
		kx::host_lock hold(kx::machine().module.lock);
		kx::unload_locked(kx::machine().module);
		kx::reset_files();
	}
	kx::reset_services();
	return 0;
}
