/* Loads the module named on the command line beside media_process, shows
 * lsmod and modinfo, and removes both: status 0 when every step gave what
 * it should. */
#include <media_host.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
	char text[2048];
	int ret;

	if (argc != 2) {
		fprintf(stderr, "usage: load_module FILE.ko\n");
		return 2;
	}
	if (host_module_load() != 0)
		return 1;
	ret = host_insmod(argv[1], "channel=6");
	if (ret != 0) {
		fprintf(stderr, "insmod %s: %d\n%s", argv[1], ret, host_log());
		return 1;
	}
	host_lsmod(text, sizeof(text));
	fputs(text, stdout);
	host_modinfo(argv[1], text, sizeof(text));
	fputs(text, stdout);
	if (!strstr(host_log(), "outside_drv: encoder channel 6"))
		return 1;
	if (host_rmmod("media_process") != -11)
		return 1;
	if (host_rmmod("outside_drv") != 0 || host_rmmod("media_process") != 0)
		return 1;
	return 0;
}
