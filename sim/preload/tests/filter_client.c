/*
 * A client the preload library cannot reach (linked statically, run with
 * no environment, making some calls itself): each check prints one line,
 * any that fails makes the exit status 1.  Run with "child" it is the
 * program a served program starts, and checks that it is served too;
 * with "seeks" ["direct"] it seeks and reads and writes at offsets.
 */
#define _GNU_SOURCE /* O_PATH */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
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

/* Seeks and positioned reads and writes on the machine's files: what
 * the preload gives, the filter gives (filter_test.sh compares the two
 * runs' lines).  With direct, the same calls are also made directly,
 * which only the filter sees. */
static int seeks(int direct)
{
	static char whole[65536];
	size_t size = read_status(MEDIA_PROC_PATH, whole, sizeof(whole));
	check("the status file has content", size > 64, 1);
	char buf[64];
	const struct {
		const char *what;
		int flags;
		/* Reads after a seek: read-write files' are the module's
		 * read calls once the content was all sent, which only the
		 * preload makes (the filter leaves read to the system). */
		int reread;
	} modes[] = {
		{ "read-only", O_RDONLY, 1 },
		{ "read-write", O_RDWR, 0 },
	};
	for (size_t i = 0; i < sizeof(modes) / sizeof(modes[0]); i++) {
		printf("the status file, %s:\n", modes[i].what);
		int fd = open(MEDIA_PROC_PATH, modes[i].flags);
		check("  open", fd >= 0, 1);
		check("  read 16", result(read(fd, buf, 16)), 16);
		check("  lseek SEEK_CUR", result(lseek(fd, 0, SEEK_CUR)), 16);
		int dup_fd = dup(fd);
		check("  a dup shares the position",
		      result(lseek(dup_fd, 0, SEEK_CUR)), 16);
		close(dup_fd);
		if (modes[i].reread) {
			check("  lseek SEEK_SET 0",
			      result(lseek(fd, 0, SEEK_SET)), 0);
			check("  read 16 again", result(read(fd, buf, 16)), 16);
			check("  the same bytes", memcmp(buf, whole, 16), 0);
			check("  lseek SEEK_SET 5",
			      result(lseek(fd, 5, SEEK_SET)), 5);
			check("  read 8", result(read(fd, buf, 8)), 8);
			check("  the bytes from 5", memcmp(buf, whole + 5, 8),
			      0);
			check("  lseek SEEK_CUR -3",
			      result(lseek(fd, -3, SEEK_CUR)), 10);
		} else {
			check("  lseek SEEK_SET 13",
			      result(lseek(fd, 13, SEEK_SET)), 13);
			check("  lseek SEEK_CUR -3",
			      result(lseek(fd, -3, SEEK_CUR)), 10);
		}
		check("  lseek before the start",
		      result(lseek(fd, -1, SEEK_SET)), -EINVAL);
		check("  lseek with whence 7", result(lseek(fd, 0, 7)),
		      -EINVAL);
		long got = result(pread(fd, buf, 8, 4));
		printf("  pread 8 at 4 %ld\n", got);
		check("  the position after pread",
		      result(lseek(fd, 0, SEEK_CUR)), 10);
		printf("  pwrite of 300 bytes %ld\n",
		       result(pwrite(fd, whole, 300, 0)));
		if (direct) {
			check("  direct: lseek",
			      result(syscall(SYS_lseek, fd, 2, SEEK_SET)), 2);
			check("  direct: lseek SEEK_CUR",
			      result(syscall(SYS_lseek, fd, 0, SEEK_CUR)), 2);
			check("  direct: pread as the library's",
			      result(syscall(SYS_pread64, fd, buf, 8, 4)), got);
		}
		close(fd);
	}
	printf("the control device:\n");
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("  open", dev >= 0, 1);
	printf("  lseek SEEK_SET 0 %ld\n", result(lseek(dev, 0, SEEK_SET)));
	long got = result(pread(dev, buf, 8, 0));
	printf("  pread 8 %ld\n", got);
	printf("  pread into an unmapped buffer %ld\n",
	       result(pread(dev, unmapped, 8, 0)));
	long put = result(pwrite(dev, "12345678", 8, 0));
	printf("  pwrite 8 %ld\n", put);
	if (direct) {
		check("  direct: pread as the library's",
		      result(syscall(SYS_pread64, dev, buf, 8, 0)), got);
		check("  direct: pwrite as the library's",
		      result(syscall(SYS_pwrite64, dev, "12345678", 8, 0)),
		      put);
	}
	check("  still bound", peer_of(dev, 0x100), 0x100);
	close(dev);

	/* The system's own descriptors are the system's. */
	int p[2];
	check("a pipe", pipe(p), 0);
	check("  lseek on it", result(lseek(p[0], 0, SEEK_CUR)), -ESPIPE);
	check("  pread on it", result(pread(p[0], buf, 1, 0)), -ESPIPE);
	close(p[0]);
	close(p[1]);
	int self = open("/proc/self/exe", O_RDONLY);
	check("this program's file: pread of its magic",
	      result(pread(self, buf, 4, 0)) == 4 &&
		      memcmp(buf, "\177ELF", 4) == 0,
	      1);
	check("  lseek SEEK_SET 1", result(lseek(self, 1, SEEK_SET)), 1);
	close(self);
	return failures != 0;
}

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "child") == 0)
		return child();
	if (argc > 1 && strcmp(argv[1], "seeks") == 0)
		return seeks(argc > 2 && strcmp(argv[2], "direct") == 0);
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
