/*
 * A driver program with functions of its own under names that the module
 * uses inside itself.  It links only because the module keeps those names
 * to itself, and it still binds a pair through the control device.
 */
#include <stdio.h>
#include <string.h>

#include "media_host.h"
#include "media_process.h"

/* The program's own, not the module's. */
int init_module(void)
{
	return 7;
}

void cleanup_module(void) {}

int check_dst_chan(int id)
{
	return id + 1;
}

int media_bind(int a, int b)
{
	return a * b;
}

unsigned max_divisor(unsigned a)
{
	return a / 2;
}

const char *media_proc(void)
{
	return "own";
}

/* What each driver's bind entry was last handed: its unbind clears it, its getbind reports it, and
   main compares it after the bind command. */
static const media_dst_ops *vpu0_peer;
static const media_src_ops *enc1_peer;

static int32_t vpu_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)src;
	vpu0_peer = dst;
	return 0;
}

static int32_t vpu_unbind(const media_src_ops *src)
{
	(void)src;
	vpu0_peer = NULL;
	return 0;
}

static int32_t vpu_getbind(const media_src_ops *src, const media_dst_ops **dst)
{
	(void)src;
	*dst = vpu0_peer;
	return 0;
}

static int32_t enc_bind(const media_src_ops *src, const media_dst_ops *dst)
{
	(void)dst;
	enc1_peer = src;
	return 0;
}

static int32_t enc_unbind(const media_dst_ops *dst)
{
	(void)dst;
	enc1_peer = NULL;
	return 0;
}

static int32_t enc_getbind(const media_src_ops **src, const media_dst_ops *dst)
{
	(void)dst;
	*src = enc1_peer;
	return 0;
}

static const media_src_ops vpu0 = { vpu_bind, vpu_unbind, vpu_getbind, NULL };
static const media_dst_ops enc1 = { NULL, enc_bind, enc_unbind, enc_getbind };

/* Returns 1 so that main can report and end with a failing status in one statement; got is the
   code or value seen, or 0 where there is none to show. */
static int fail(const char *what, long got)
{
	fprintf(stderr, "own_names: %s (%ld)\n", what, got);
	return 1;
}

int main(void)
{
	media_bind_param bind = { MEDIA_CHAN_BASE + 0, MEDIA_CHAN_BASE + 1 };
	/* The source is given and the destination left 0, for the getbind command to fill in. */
	media_bind_param query = { MEDIA_CHAN_BASE + 0, 0 };
	long ret;
	int fd;

	/* Each result follows from the bodies above, such as 2 * 3 = 6 and 8 / 2 = 4, so a call that
	   landed elsewhere would show as a different value. */
	if (init_module() != 7 || check_dst_chan(1) != 2 ||
	    media_bind(2, 3) != 6 || max_divisor(8) != 4 ||
	    strcmp(media_proc(), "own") != 0)
		return fail("the program's own functions are not its own", 0);
	/* It has no result to compare: the call only has to link and return. */
	cleanup_module();

	host_reset();
	ret = host_module_load();
	if (ret != 0)
		return fail("load", ret);
	fd = host_open(MEDIA_DEVICE_PATH);
	if (fd < 0)
		return fail("open", fd);
	/* After the open: an open forgets every channel. */
	if (media_src_register(bind.src, &vpu0, 1280, 720) != 0 ||
	    media_dst_register(bind.dst, &enc1, 1280, 720) != 0)
		return fail("register", 0);
	ret = host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind);
	if (ret != 0)
		return fail("bind", ret);
	ret = host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&query);
	/* A failed command is reported by its own code, a wrong answer by the channel it gave. */
	if (ret != 0 || query.dst != bind.dst)
		return fail("getbind", ret ? ret : (long)query.dst);
	/* The query gives only a channel number; the pointers show that both bind entries ran and that
	   each got the very table registered for the other end. */
	if (vpu0_peer != &enc1 || enc1_peer != &vpu0)
		return fail("the drivers were not both bound", 0);
	host_close(fd);
	ret = host_module_unload();
	if (ret != 0)
		return fail("unload", ret);
	printf("own_names: VPU 0 bound to encoder 1 through %s\n",
	       MEDIA_DEVICE_PATH);
	return 0;
}
