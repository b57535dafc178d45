/*
 * A stream's flush on the machine's descriptors.  The C library writes
 * a stream's buffer with its own inner write, which no wrapper sees:
 * for a stream on the machine's descriptor, fflush and fclose write the
 * buffer as the program's own write does, so that the stream's error
 * (ferror, the result of fflush) is the module's, as a shell's builtin
 * that checks it expects.  A buffer the library writes at other times
 * (when it fills, at exit) still reaches the module, through the
 * descriptor; its result is the descriptor's.
 */
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "client.h"
#include "fd_marks.h"
#include "real_libc.h"

using namespace preload;

namespace
{

#ifdef __GLIBC__
/* The stream's buffered bytes, written: 0, or EOF with the stream's
 * error set.  The buffer is empty after it either way, as after the
 * library's own write. */
int write_buffer(FILE *fp)
{
	if (fp->_mode > 0)
		return 0; /* a wide stream: the library's own */
	int ret = 0;
	char *at = fp->_IO_write_base;
	while (at < fp->_IO_write_ptr) {
		ssize_t n = write(fp->_fileno, at,
				  (size_t)(fp->_IO_write_ptr - at));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			fp->_flags |= _IO_ERR_SEEN;
			ret = EOF;
			break;
		}
		at += n;
	}
	fp->_IO_write_ptr = fp->_IO_write_base;
	return ret;
}

bool on_module_fd(FILE *fp)
{
	struct stat st;
	node_table::file_info f;
	node_table::node_info n;
	return fp && __builtin_expect(client::marked(fp->_fileno), 0) &&
	       fp->_IO_write_ptr > fp->_IO_write_base &&
	       client::module_fd(fp->_fileno, &st, &f, &n);
}
#endif

} /* namespace */

extern "C" {

PUBLIC int fflush(FILE *fp)
{
#ifdef __GLIBC__
	if (on_module_fd(fp)) {
		flockfile(fp);
		int ret = write_buffer(fp);
		funlockfile(fp);
		int r = REAL(fflush)(fp);
		return ret ? ret : r;
	}
#endif
	return REAL(fflush)(fp);
}

PUBLIC int fclose(FILE *fp)
{
#ifdef __GLIBC__
	if (on_module_fd(fp)) {
		flockfile(fp);
		int ret = write_buffer(fp);
		funlockfile(fp);
		int r = REAL(fclose)(fp);
		return ret ? ret : r;
	}
#endif
	return REAL(fclose)(fp);
}

} /* extern "C" */
