/* The marks of the descriptors that may be the machine's. */
#include "fd_marks.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>

#include "client.h"
#include "real_libc.h"

namespace client
{

std::atomic<uint64_t> fd_marks[marked_fds / 64];

void mark_inherited()
{
	const node_table::reader *t = table();
	if (!t || !t->has_files())
		return;
	DIR *d = opendir("/proc/self/fd");
	if (!d) {
		/* Nothing to tell them apart by: every one is asked
		 * about. */
		for (std::atomic<uint64_t> &m : fd_marks)
			m.store(~(uint64_t)0);
		return;
	}
	int own = dirfd(d);
	while (struct dirent *e = REAL(readdir)(d)) {
		char *end;
		long fd = strtol(e->d_name, &end, 10);
		if (*end || end == e->d_name || fd == own)
			continue;
		struct stat st;
		node_table::file_info f;
		node_table::node_info n;
		mark((int)fd);
		if (!module_fd((int)fd, &st, &f, &n))
			unmark((int)fd);
	}
	REAL(closedir)(d);
}

} /* namespace client */
