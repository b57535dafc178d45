/*
 * tool_client: a correct client, as programmers run theirs under their
 * tools (a sanitizer, valgrind): a record it never initialised (the
 * version), filled by the module, then looked at; a query's record
 * filled in by the module; the status file read whole.  Prints what it
 * got; exits 1 when a call fails.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "media_process.h"

int main(void)
{
	int fd = open(MEDIA_DEVICE_PATH, O_RDWR);
	if (fd < 0) {
		perror(MEDIA_DEVICE_PATH);
		return 1;
	}
	media_version v; /* the module's to fill */
	if (ioctl(fd, MEDIA_IOC_GET_VERSION, &v) != 0) {
		perror("version");
		return 1;
	}
	if (v.sw_version > 0 && v.build_date >> 24 == 0x20)
		printf("version %d\n", (int)v.sw_version);
	media_bind_param p = { 0x100, 0x100 };
	if (ioctl(fd, MEDIA_IOC_BIND, &p) != 0) {
		perror("bind");
		return 1;
	}
	/* Both members are read: the end asked about, and 0 for the end the
	 * module fills.  Left unset, dst is whatever the stack held, and the
	 * module refuses a query that names both ends. */
	media_bind_param q = { 0x100, 0 };
	if (ioctl(fd, MEDIA_IOC_GETBIND, &q) != 0) {
		perror("getbind");
		return 1;
	}
	if (q.dst == 0x100)
		printf("bound to 0x%x\n", (unsigned)q.dst);
	close(fd);

	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	char buf[4096];
	ssize_t n, lines = 0;
	while (st >= 0 && (n = read(st, buf, sizeof(buf))) > 0)
		for (ssize_t i = 0; i < n; i++)
			lines += buf[i] == '\n';
	if (st < 0 || n < 0) {
		perror(MEDIA_PROC_PATH);
		return 1;
	}
	close(st);
	printf("status lines %zd\n", lines);
	return 0;
}
