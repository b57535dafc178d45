/* Whether the module's files are there, and who may do what with them. */
#include "node_status.h"

#include "media_host.h"
#include "media_process.h"

namespace preload
{

/* Opening the status file changes nothing; opening the control device
 * would clear the module's tables, but the device is there exactly while
 * the module is loaded. */
bool present(enum file_kind kind)
{
	if (!host_module_loaded())
		return false;
	if (kind == CONTROL_DEVICE)
		return true;
	int fd = host_open(MEDIA_PROC_PATH);
	if (fd == -ENOENT)
		return false;
	if (fd >= 0)
		host_close(fd);
	return true;
}

int module_node(const char *path, enum file_kind *kind)
{
	if (__builtin_expect(!module_path(path, kind), 1))
		return 0;
	int saved = errno;
	if (!present(*kind)) {
		errno = ENOENT;
		return -1;
	}
	errno = saved;
	return 1;
}

int path_access(const char *path, int mode)
{
	enum file_kind kind;
	int r = module_node(path, &kind);
	/* Read and write, never execute. */
	if (r == 1 && (mode & X_OK)) {
		errno = EACCES;
		return -1;
	}
	return r;
}

} /* namespace preload */
