/*
 * fopen, fopen64 and fdopen on the module's files.  The C library's
 * streams read and write through its own internal calls, which no
 * wrapper sees, so a stream on a module file is a stream of our own
 * (fopencookie) whose reads, writes, seeks and close are the wrapped
 * calls on the descriptor.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

#include "real_libc.h"
#include "redirect.h"
#include "wrap_files.h"

namespace preload
{

namespace
{

/* A stream of ours: its descriptor, and the stream for fileno. */
struct stream_cookie {
	int fd;
	FILE *fp;
};

std::mutex streams_lock;
std::unordered_map<FILE *, int> *streams;
std::atomic<int> stream_count{ 0 };

ssize_t stream_read(void *cookie, char *buf, size_t size)
{
	return module_read(((stream_cookie *)cookie)->fd, buf, size);
}

/* 0 for an error, as a stream's write says so; a write that the status
 * file took none of (its copy failed) is one. */
ssize_t stream_write(void *cookie, const char *buf, size_t size)
{
	ssize_t n = module_write(((stream_cookie *)cookie)->fd, buf, size);
	return n < 0 ? 0 : n;
}

int stream_seek(void *cookie, off64_t *offset, int whence)
{
	int64_t to =
		module_lseek(((stream_cookie *)cookie)->fd, *offset, whence);
	if (to < 0)
		return -1;
	*offset = to;
	return 0;
}

int stream_close(void *cookie)
{
	stream_cookie *c = (stream_cookie *)cookie;
	{
		std::lock_guard<std::mutex> hold(streams_lock);
		streams->erase(c->fp);
		stream_count.store((int)streams->size());
	}
	int ret = module_close(c->fd);
	delete c;
	return ret;
}

FILE *module_stream(int fd, const char *mode)
{
	cookie_io_functions_t io = { stream_read, stream_write, stream_seek,
				     stream_close };
	stream_cookie *c = new stream_cookie{ fd, nullptr };
	std::lock_guard<std::mutex> hold(streams_lock);
	c->fp = fopencookie(c, mode, io);
	if (!c->fp) {
		delete c;
		return nullptr;
	}
	if (!streams)
		streams = new std::unordered_map<FILE *, int>();
	(*streams)[c->fp] = fd;
	stream_count.store((int)streams->size());
	return c->fp;
}

/* The open flags of an fopen mode: r, w, a, then +, e, x in any order. */
int mode_flags(const char *mode)
{
	int flags;
	switch (mode[0]) {
	case 'r':
		flags = O_RDONLY;
		break;
	case 'w':
		flags = O_WRONLY | O_CREAT | O_TRUNC;
		break;
	case 'a':
		flags = O_WRONLY | O_CREAT | O_APPEND;
		break;
	default:
		return -1;
	}
	for (const char *m = mode + 1; *m && *m != ','; m++) {
		if (*m == '+')
			flags = (flags & ~O_ACCMODE) | O_RDWR;
		else if (*m == 'e')
			flags |= O_CLOEXEC;
		else if (*m == 'x')
			flags |= O_EXCL;
	}
	return flags;
}

FILE *open_stream(const char *path, const char *mode,
		  FILE *(*real)(const char *, const char *))
{
	enum file_kind kind;
	const char *p = module_path(path, &kind);
	if (__builtin_expect(!p || !mode, 1))
		return real(path, mode);
	int flags = mode_flags(mode);
	if (flags < 0) {
		errno = EINVAL;
		return nullptr;
	}
	int fd = open_module(p, kind, flags);
	if (fd < 0)
		return nullptr;
	FILE *fp = module_stream(fd, mode);
	if (!fp) {
		int err = errno;
		module_close(fd);
		errno = err;
	}
	return fp;
}

} /* namespace */

} /* namespace preload */

using namespace preload;

#define PUBLIC __attribute__((visibility("default")))

extern "C" {

PUBLIC FILE *fopen(const char *path, const char *mode)
{
	return open_stream(path, mode, REAL(fopen));
}

PUBLIC FILE *fopen64(const char *path, const char *mode)
{
	return open_stream(path, mode, REAL(fopen64));
}

PUBLIC FILE *fdopen(int fd, const char *mode) noexcept
{
	if (!holds_module_file(fd))
		return REAL(fdopen)(fd, mode);
	return module_stream(fd, mode);
}

/* A stream of ours is on the descriptor it was opened on. */
PUBLIC int fileno(FILE *fp) noexcept
{
	if (__builtin_expect(stream_count.load(std::memory_order_relaxed) == 0,
			     1))
		return REAL(fileno)(fp);
	{
		std::lock_guard<std::mutex> hold(streams_lock);
		auto it = streams->find(fp);
		if (it != streams->end())
			return it->second;
	}
	return REAL(fileno)(fp);
}

} /* extern "C" */
