/*
 * A client the preload library cannot reach (linked statically, run with
 * no environment, making some calls itself): each check prints one line,
 * any that fails makes the exit status 1.  Run with "child" it is the
 * program a served program starts, and checks that it is served too.
 */
#define _GNU_SOURCE /* O_PATH */
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client_checks.h"

/* An address no process has mapped; the compiler does not see it. */
static void *volatile unmapped = (void *)16;

/* What the child of a served program sees: the bind its parent made. */
static int child(void)
{
	int fd = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("child: open the control device", fd >= 0, 1);
	check("child: the parent's bind", peer_of(fd, 0x100), 0x100);
	return failures != 0;
}

/* Threads that ask at once, each with its own record: the calls whose
 * answer was not the bind. */
enum { THREADS = 8, ROUNDS = 200 };
static int shared_fd;
static long wrong[THREADS];

static void *asker(void *arg)
{
	long k = (long)arg;
	for (int i = 0; i < ROUNDS; i++)
		if (peer_of(shared_fd, 0x100) != 0x100)
			wrong[k]++;
	return NULL;
}

/* The whole status file. */
static size_t read_status(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t got = 0;
	ssize_t n;
	if (fd < 0)
		return 0;
	while (got + 1 < size && (n = read(fd, buf + got, size - got - 1)) > 0)
		got += (size_t)n;
	buf[got] = '\0';
	close(fd);
	return got;
}

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "child") == 0)
		return child();
	int fd = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("open the control device", fd >= 0, 1);
	struct stat st;
	check("fstat: the misc device",
	      fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
		      major(st.st_rdev) == 10,
	      1);
	check("stat: the misc device",
	      stat(MEDIA_DEVICE_PATH, &st) == 0 && S_ISCHR(st.st_mode), 1);
	check("stat of the status file: regular, size 0",
	      stat(MEDIA_PROC_PATH, &st) == 0 && S_ISREG(st.st_mode) &&
		      st.st_size == 0,
	      1);
	check("stat of a name below the device",
	      result(stat(MEDIA_DEVICE_PATH "/x", &st)), -ENOTDIR);
	check("stat into an unmapped record",
	      result(stat(MEDIA_DEVICE_PATH, unmapped)), -EFAULT);
	check("access R_OK|W_OK",
	      result(access(MEDIA_DEVICE_PATH, R_OK | W_OK)), 0);
	check("access X_OK", result(access(MEDIA_DEVICE_PATH, X_OK)), -EACCES);

	media_version v = { 0, 0, 0 };
	check("version", result(ioctl(fd, MEDIA_IOC_GET_VERSION, &v)), 0);
	check("  sw_version", v.sw_version, 26);
	check("  build date is 0xYYYYMMDD", v.build_date >> 24, 0x20);
	check("version into an unmapped record",
	      result(ioctl(fd, MEDIA_IOC_GET_VERSION, unmapped)), -EFAULT);
	check("bind 0x100 0x100", do_ioctl(fd, MEDIA_IOC_BIND, 0x100, 0x100),
	      0);
	check("getbind 0x100", peer_of(fd, 0x100), 0x100);
	check("unknown command", do_ioctl(fd, 0xc0044d04u, 0, 0), -501);

	/* Records at the edges of what the program may read and write: a
	 * page it may write, one it may only read, one it may not touch. */
	long page = sysconf(_SC_PAGESIZE);
	char *pages = mmap(NULL, (size_t)page * 3, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	check("three pages", pages != MAP_FAILED, 1);
	/* Records for getbind and unbind of channel 0x100 in the read-only
	 * page, one of them at its end; its first word stays 0, the second
	 * half of a record that starts on the writable page. */
	const unsigned channel[2] = { 0x100, 0 };
	memcpy(pages + page + 8, channel, sizeof(channel));
	memcpy(pages + 2 * page - 8, channel, sizeof(channel));
	mprotect(pages + page, (size_t)page, PROT_READ);
	mprotect(pages + 2 * page, (size_t)page, PROT_NONE);
	const struct {
		const char *what;
		unsigned long cmd;
		long at; /* the record's offset from the read-only page */
		long want;
	} edges[] = {
		{ "getbind: record on the writable page", MEDIA_IOC_GETBIND, -8,
		  0 },
		{ "getbind: record running into the read-only page",
		  MEDIA_IOC_GETBIND, -4, -EFAULT },
		{ "getbind: record on the read-only page", MEDIA_IOC_GETBIND, 8,
		  -EFAULT },
		{ "unbind: record read from the read-only page",
		  MEDIA_IOC_UNBIND, (long)page - 8, 0 },
		{ "bind: record running into the page no one reads",
		  MEDIA_IOC_BIND, (long)page - 4, -EFAULT },
		{ "version: record running into the read-only page",
		  MEDIA_IOC_GET_VERSION, -4, -EFAULT },
	};
	for (size_t i = 0; i < sizeof(edges) / sizeof(edges[0]); i++) {
		char *rec = pages + page + edges[i].at;
		unsigned sentinel[2] = { 0x100, 0 };
		/* What the writable page holds before the call. */
		if (edges[i].at < 0)
			memcpy(rec, sentinel, (size_t)-edges[i].at);
		check(edges[i].what, result(ioctl(fd, edges[i].cmd, rec)),
		      edges[i].want);
		if (edges[i].at < 0 && edges[i].want < 0)
			check("  nothing written",
			      memcmp(rec, sentinel, (size_t)-edges[i].at), 0);
	}
	check("bind 0x100 0x100 again",
	      do_ioctl(fd, MEDIA_IOC_BIND, 0x100, 0x100), 0);

	/* The system's calls made directly, as a program without the C
	 * library makes them. */
	long raw = syscall(SYS_openat, AT_FDCWD, MEDIA_DEVICE_PATH, O_RDWR);
	check("openat made directly", raw >= 0, 1);
	media_bind_param p = { 0x100, 0 };
	check("ioctl made directly",
	      result(syscall(SYS_ioctl, (int)raw, MEDIA_IOC_GETBIND, &p)), 0);
	check("  bound to", p.dst, 0x100);
	check("the lowest free descriptor", raw, fd + 1);
	close((int)raw);

	check("chdir /dev", chdir("/dev"), 0);
	int rel = open("./media_process", O_RDONLY | O_CLOEXEC);
	check("open of a relative path", rel >= 0, 1);
	check("  close-on-exec kept", fcntl(rel, F_GETFD) & FD_CLOEXEC,
	      FD_CLOEXEC);
	close(rel);
	check("chdir /", chdir("/"), 0);
	char link_path[64];
	snprintf(link_path, sizeof(link_path), "/tmp/filter_client_link.%d",
		 (int)getpid());
	unlink(link_path);
	check("symlink to the device", symlink(MEDIA_DEVICE_PATH, link_path),
	      0);
	int via = open(link_path, O_RDWR);
	check("open through the symlink, getbind", peer_of(via, 0x100), 0x100);
	close(via);
	unlink(link_path);
	int path_fd = open(MEDIA_DEVICE_PATH, O_PATH);
	check("O_PATH open", path_fd >= 0, 1);
	check("  fstat: the device",
	      fstat(path_fd, &st) == 0 && S_ISCHR(st.st_mode), 1);
	check("  ioctl on it", result(ioctl(path_fd, MEDIA_IOC_GETBIND, &p)),
	      -EBADF);
	close(path_fd);
	check("an ordinary file is the system's",
	      open("/nonexistent/file", O_RDONLY) < 0 && errno == ENOENT, 1);

	static char status[65536];
	read_status(MEDIA_PROC_PATH, status, sizeof(status));
	check("the status file: VPU channel 0 bound",
	      strstr(status, "VPU CHAN 0 BIND WITH VPU CHAN 0") != NULL ||
		      strstr(status, "VPU CHAN 0 BIND WITH ENC CHAN 0") != NULL,
	      1);

	/* Calls of several threads at once each get their own answer. */
	shared_fd = fd;
	pthread_t threads[THREADS];
	for (long k = 0; k < THREADS; k++)
		pthread_create(&threads[k], NULL, asker, (void *)k);
	long all_wrong = 0;
	for (long k = 0; k < THREADS; k++) {
		pthread_join(threads[k], NULL);
		all_wrong += wrong[k];
	}
	check("8 threads at once: calls that went wrong", all_wrong, 0);

	/* Every process the program starts is served. */
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		execl("/proc/self/exe", argv[0], "child", (char *)NULL);
		_exit(127);
	}
	int status_code = -1;
	waitpid(pid, &status_code, 0);
	check("a started program is served",
	      WIFEXITED(status_code) ? WEXITSTATUS(status_code) : -1, 0);
	close(fd);
	return failures != 0;
}
