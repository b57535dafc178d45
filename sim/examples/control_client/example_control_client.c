/*
 * What media software in user space does with the module: open the
 * control device, read the version record, ask what a VPU channel is
 * bound to, and read the status file.  On the chip the calls are open(2),
 * ioctl(2) and read(2), and a failed call sets errno; over the host kit a
 * failure comes back as the negative error number itself.
 */
#include <media_host.h>
#include <media_process.h>
#include <stdio.h>

int main(void)
{
	host_reset();
	if (host_module_load() != 0) {
		fprintf(stderr, "the module does not load\n");
		return 1;
	}

	int fd = host_open(MEDIA_DEVICE_PATH);
	if (fd < 0) {
		fprintf(stderr, "open %s: %d\n", MEDIA_DEVICE_PATH, fd);
		return 1;
	}

	media_version v = { 0, 0, 0 };
	long r = host_ioctl(fd, MEDIA_IOC_GET_VERSION, (unsigned long)&v);
	printf("MEDIA_IOC_GET_VERSION = %ld: build %x, software %d, "
	       "hardware %d\n",
	       r, (unsigned)v.build_date, (int)v.sw_version, (int)v.hw_version);
	if (r != 0 || v.sw_version != 26)
		return 1;

	/* No driver has registered VPU channel 0: the query is refused. */
	media_bind_param q = { 0x100, 0 };
	r = host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&q);
	printf("MEDIA_IOC_GETBIND {0x100, 0} = %ld%s\n", r,
	       r == MEDIA_ERR_BAD_CHAN ? " (MEDIA_ERR_BAD_CHAN)" : "");
	if (r != MEDIA_ERR_BAD_CHAN)
		return 1;

	/* Neither end named: a bad parameter. */
	media_bind_param both = { 0, 0 };
	r = host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&both);
	printf("MEDIA_IOC_GETBIND {0, 0} = %ld\n", r);
	if (r != MEDIA_ERR_BAD_PARAM)
		return 1;
	host_close(fd);

	int status = host_open(MEDIA_PROC_PATH);
	if (status < 0) {
		fprintf(stderr, "open %s: %d\n", MEDIA_PROC_PATH, status);
		return 1;
	}
	char buf[512];
	long n;
	while ((n = host_read(status, buf, sizeof(buf))) > 0)
		fwrite(buf, 1, (size_t)n, stdout);
	host_close(status);
	return n < 0 || host_module_unload() != 0;
}
