/*
 * Media software in user space: it calls no function of the module, only
 * the host kit and the control device, and still gets the whole module.
 */
#include <stdio.h>

#include "media_host.h"
#include "media_process.h"

int main(void)
{
	media_version v = { 0, 0, 0 };
	long ret;
	int fd;

	host_reset();
	ret = host_module_load();
	if (ret != 0) {
		fprintf(stderr, "user_space_only: load %ld\n", ret);
		return 1;
	}
	fd = host_open(MEDIA_DEVICE_PATH);
	ret = fd < 0 ? fd
		     : host_ioctl(fd, MEDIA_IOC_GET_VERSION, (unsigned long)&v);
	if (ret != 0 || v.sw_version != 26 || v.hw_version != 1) {
		fprintf(stderr, "user_space_only: version %ld {%d, %d}\n", ret,
			v.sw_version, v.hw_version);
		return 1;
	}
	printf("user_space_only: software version %d\n", v.sw_version);
	return 0;
}
