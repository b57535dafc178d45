/*
 * A program that maps the chip example's frame buffer under the
 * launcher: it writes a frame's input through its mapping, has the block
 * encode a frame, and reads the block's output there; it checks the
 * driver's count of mapped areas (vm open and close) through munmap,
 * fork, the program's end and a closed descriptor, and the errors of
 * mappings the driver or the kernel refuses.  Each check prints one
 * line; any that fails makes the exit status 1.
 *
 *   mmap_client            every check
 *   mmap_client --hold     maps the buffer, closes its descriptor, says
 *                          "mapped" and waits for its standard input to
 *                          end, never unmapping
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <media_process.h>

#include "client_checks.h"
#include "example_chip.h"

static const char *const node = "/dev/example_chip";

static long mapped_areas(int fd)
{
	struct exchip_stats s;
	memset(&s, 0, sizeof(s));
	if (ioctl(fd, EXCHIP_IOC_STATS, &s) != 0)
		return -errno;
	return (long)s.mapped;
}

static long frames_done(int fd)
{
	struct exchip_stats s;
	memset(&s, 0, sizeof(s));
	if (ioctl(fd, EXCHIP_IOC_STATS, &s) != 0)
		return -errno;
	return (long)s.frames;
}

/* Until the driver's count of areas is want, 10 s at most: its value
 * then. */
static long await_areas(int fd, long want)
{
	for (int i = 0; i < 10000; i++) {
		long n = mapped_areas(fd);
		if (n == want || n < 0)
			return n;
		struct timespec ms = { 0, 1000000 };
		nanosleep(&ms, NULL);
	}
	return mapped_areas(fd);
}

static long await_frames(int fd, long want)
{
	for (int i = 0; i < 10000; i++) {
		long n = frames_done(fd);
		if (n >= want || n < 0)
			return n;
		struct timespec ms = { 0, 1000000 };
		nanosleep(&ms, NULL);
	}
	return frames_done(fd);
}

/* -errno of a mapping refused, 0 for one made (and unmapped again). */
static long map_result(int fd, size_t len, int prot, int flags, off_t off)
{
	void *p = mmap(NULL, len, prot, flags, fd, off);
	if (p == MAP_FAILED)
		return -errno;
	munmap(p, len);
	return 0;
}

static int open_chip(int flags)
{
	/* Non-blocking: the machine reads the file's content at open, and
	 * the driver's read would wait for a frame. */
	return open(node, flags | O_NONBLOCK);
}

static int hold(void)
{
	int fd = open_chip(O_RDWR);
	void *p = mmap(NULL, EXCHIP_FB_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
		       fd, 0);
	if (p == MAP_FAILED) {
		perror("mmap_client: mmap");
		return 1;
	}
	close(fd);
	printf("mapped\n");
	fflush(stdout);
	char c;
	while (read(0, &c, 1) > 0)
		;
	return 0;
}

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--hold") == 0)
		return hold();
	int fd = open_chip(O_RDWR);
	check("open", fd >= 0, 1);
	if (fd < 0)
		return 1;
	/* An earlier program's areas are closed once it has ended. */
	check("no area is mapped", await_areas(fd, 0), 0);

	/* The block's output, made from the input written through the
	 * mapping. */
	uint8_t *fb = mmap(NULL, EXCHIP_FB_SIZE, PROT_READ | PROT_WRITE,
			   MAP_SHARED, fd, 0);
	check("mmap of the frame buffer", fb != MAP_FAILED, 1);
	if (fb == MAP_FAILED)
		return 1;
	check("  the driver counts one area", mapped_areas(fd), 1);
	for (unsigned i = 0; i < EXCHIP_FB_IN; i++)
		fb[EXCHIP_FB_IN + i] = (uint8_t)(i * 3 + 5);
	struct exchip_job job = { 0x21, 600 };
	check("queue a frame", result(ioctl(fd, EXCHIP_IOC_QUEUE, &job)), 0);
	check("  the frame is done", await_frames(fd, 1), 1);
	long wrong = 0;
	for (unsigned i = 0; i < 333; i++)
		wrong += fb[i] != (uint8_t)((i * 3 + 5) ^ 0x21);
	check("  its output is read through the mapping", wrong, 0);
	check("  and is as long as the frame", fb[333], 0);

	/* A private mapping sees the buffer until it writes a page: its
	 * own copy then, which the machine never sees. */
	uint8_t *own = mmap(NULL, EXCHIP_FB_SIZE, PROT_READ | PROT_WRITE,
			    MAP_PRIVATE, fd, 0);
	check("mmap MAP_PRIVATE", own != MAP_FAILED, 1);
	if (own != MAP_FAILED) {
		check("  reads the buffer", own[1], fb[1]);
		own[EXCHIP_FB_IN] = 0x77;
		check("  its write stays its own", fb[EXCHIP_FB_IN],
		      (uint8_t)5);
		check("  munmap", result(munmap(own, EXCHIP_FB_SIZE)), 0);
	}
	check("  the driver counts one area again", mapped_areas(fd), 1);

	/* A forked child has the mapping too: a copy of the area. */
	pid_t child = fork();
	if (child == 0) {
		int ok = mapped_areas(fd) == 2 && fb[0] == (uint8_t)(5 ^ 0x21);
		fb[EXCHIP_FB_IN + 1] = 0x42;
		_exit(ok ? 0 : 1);
	}
	int status = -1;
	waitpid(child, &status, 0);
	check("a forked child has a copy of the area and the bytes",
	      WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
	check("  what it wrote is the parent's to read", fb[EXCHIP_FB_IN + 1],
	      0x42);
	check("  its end closes its copy", await_areas(fd, 1), 1);

	/* munmap of the first page splits the area; of the rest, it
	 * goes. */
	check("munmap of the first page", result(munmap(fb, 4096)), 0);
	check("  the driver counts one area", mapped_areas(fd), 1);
	fb[EXCHIP_FB_IN] = 0x99;
	check("munmap of the rest", result(munmap(fb + 4096, 4096)), 0);
	check("  no area is left", mapped_areas(fd), 0);

	/* The area holds the file: the mapping outlives the descriptor. */
	uint8_t *kept = mmap(NULL, EXCHIP_FB_SIZE, PROT_READ | PROT_WRITE,
			     MAP_SHARED, fd, 0);
	check("mmap again", kept != MAP_FAILED, 1);
	check("  shows what was written",
	      kept != MAP_FAILED ? kept[EXCHIP_FB_IN] : -1, 0x99);
	close(fd);
	fd = open_chip(O_RDWR);
	check("  after the descriptor's close it is still counted",
	      mapped_areas(fd), 1);
	if (kept != MAP_FAILED)
		munmap(kept, EXCHIP_FB_SIZE);
	check("  munmap closes it", mapped_areas(fd), 0);

	/* A program that ends with the buffer mapped: its area is closed
	 * at its end. */
	child = fork();
	if (child == 0) {
		int mine = open_chip(O_RDWR);
		void *p = mmap(NULL, 4096, PROT_READ, MAP_SHARED, mine, 0);
		_exit(p == MAP_FAILED ? 1 : 0);
	}
	waitpid(child, &status, 0);
	check("a child maps and ends",
	      WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
	check("  its area is closed", await_areas(fd, 0), 0);

	/* Refused, by the driver's check or the kernel's. */
	check("mmap past the buffer",
	      map_result(fd, 8192, PROT_READ, MAP_SHARED, 4096), -EINVAL);
	check("mmap after the buffer",
	      map_result(fd, 4096, PROT_READ, MAP_SHARED, 8192), -EINVAL);
	check("mmap at an offset of no whole page",
	      map_result(fd, 4096, PROT_READ, MAP_SHARED, 100), -EINVAL);
	check("mmap of nothing", map_result(fd, 0, PROT_READ, MAP_SHARED, 0),
	      -EINVAL);
	check("mmap neither shared nor private",
	      map_result(fd, 4096, PROT_READ, 0, 0), -EINVAL);
	int ro = open_chip(O_RDONLY);
	check("mmap shared and writable of a read-only descriptor",
	      map_result(ro, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0),
	      -EACCES);
	uint8_t *view = mmap(NULL, 4096, PROT_READ, MAP_SHARED, ro, 0);
	check("mmap read-only of it", view != MAP_FAILED, 1);
	if (view != MAP_FAILED) {
		check("  mprotect to writing is refused",
		      result(mprotect(view, 4096, PROT_READ | PROT_WRITE)),
		      -EACCES);
		munmap(view, 4096);
	}
	close(ro);
	int wo = open_chip(O_WRONLY);
	check("mmap of a write-only descriptor",
	      map_result(wo, 4096, PROT_READ, MAP_SHARED, 0), -EACCES);
	close(wo);
	int control = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("mmap of a device without mmap",
	      map_result(control, 4096, PROT_READ, MAP_SHARED, 0), -ENODEV);
	close(control);
	check("no area is left", mapped_areas(fd), 0);
	close(fd);
	return failures ? 1 : 0;
}
