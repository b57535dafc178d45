/*
 * The calls at their limits, as a program meets them on the chip: paths
 * and records at addresses it cannot read, descriptors opened for one
 * direction, the descriptor limit, signal handlers and threads that call
 * into the module while another call is inside it, a seccomp filter.
 * Each answer is the kernel's; a crash or a hang is a failure.
 *
 *   limits_client CASE    (limits_client with no CASE lists them)
 *
 * Each check prints one line; any that fails makes the exit status 1.
 * 77: the case cannot run here (the test is skipped).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <media_process.h>

#include "client_checks.h"

/* An address no process has mapped; the compiler does not see it. */
static void *volatile unmapped = (void *)16;

/* A readable page followed by one that cannot be read: text placed at
 * the end of the first runs into the second. */
static char *guarded_page(void)
{
	long page = sysconf(_SC_PAGESIZE);
	char *p = mmap(NULL, 2 * (size_t)page, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED || mprotect(p + page, (size_t)page, PROT_NONE)) {
		perror("limits_client: mmap");
		exit(2);
	}
	return p + page; /* the unreadable page */
}

/* The status file as the module writes it, read whole through read(2). */
static size_t read_whole(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t got = 0;
	ssize_t n;
	while (fd >= 0 && got < size &&
	       (n = read(fd, buf + got, size - got)) > 0)
		got += (size_t)n;
	if (fd >= 0)
		close(fd);
	return got;
}

/* The child's end: 0 for a normal exit with status 0, the exit status,
 * or 1000 + the signal that ended it, 2000 when it was still running at
 * the deadline (then it is killed). */
static long child_end(pid_t pid, int seconds)
{
	struct timespec start, now;
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		int status;
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status)
						 : 1000 + WTERMSIG(status);
		if (r < 0)
			return -errno;
		clock_gettime(CLOCK_MONOTONIC, &now);
		if (now.tv_sec - start.tv_sec >= seconds) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return 2000;
		}
		usleep(2000);
	}
}

/* ---- Paths at addresses the program cannot read ----------------------- */

enum path_call {
	CALL_OPEN,
	CALL_OPENAT,
	CALL_FOPEN,
	CALL_STAT,
	CALL_LSTAT,
	CALL_FSTATAT,
	CALL_ACCESS,
	CALL_FACCESSAT,
	CALL_GETXATTR,
	CALL_LISTXATTR,
	CALL_STATX,
	CALL_MKDIR,
	CALL_MKFIFO,
	CALL_SYMLINK,
	CALL_RENAME,
	CALL_UNLINK,
	CALL_RMDIR,
};

static const struct {
	enum path_call call;
	const char *name;
} path_calls[] = {
	{ CALL_OPEN, "open" },	       { CALL_OPENAT, "openat" },
	{ CALL_FOPEN, "fopen" },       { CALL_STAT, "stat" },
	{ CALL_LSTAT, "lstat" },       { CALL_FSTATAT, "fstatat" },
	{ CALL_ACCESS, "access" },     { CALL_FACCESSAT, "faccessat" },
	{ CALL_GETXATTR, "getxattr" }, { CALL_LISTXATTR, "listxattr" },
	{ CALL_STATX, "statx" },       { CALL_MKDIR, "mkdir" },
	{ CALL_MKFIFO, "mkfifo" },     { CALL_SYMLINK, "symlink" },
	{ CALL_RENAME, "rename" },     { CALL_UNLINK, "unlink" },
	{ CALL_RMDIR, "rmdir" },
};

static long path_call(enum path_call call, const char *path)
{
	struct stat st;
	struct statx stx;
	char buf[64];
	FILE *fp;
	switch (call) {
	case CALL_OPEN:
		return result(open(path, O_RDONLY));
	case CALL_OPENAT:
		return result(openat(AT_FDCWD, path, O_RDONLY));
	case CALL_FOPEN:
		fp = fopen(path, "r");
		if (fp)
			fclose(fp);
		return fp ? 0 : -errno;
	case CALL_STAT:
		return result(stat(path, &st));
	case CALL_LSTAT:
		return result(lstat(path, &st));
	case CALL_FSTATAT:
		return result(fstatat(AT_FDCWD, path, &st, 0));
	case CALL_ACCESS:
		return result(access(path, R_OK));
	case CALL_FACCESSAT:
		return result(faccessat(AT_FDCWD, path, R_OK, 0));
	case CALL_GETXATTR:
		return result(getxattr(path, "user.x", buf, sizeof(buf)));
	case CALL_LISTXATTR:
		return result(listxattr(path, buf, sizeof(buf)));
	case CALL_STATX:
		return result(
			statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &stx));
	case CALL_MKDIR:
		return result(mkdir(path, 0755));
	case CALL_MKFIFO:
		return result(mkfifo(path, 0600));
	case CALL_SYMLINK:
		return result(symlink("/tmp", path));
	case CALL_RENAME:
		return result(rename(path, "/nonexistent/name"));
	case CALL_UNLINK:
		return result(unlink(path));
	case CALL_RMDIR:
		return result(rmdir(path));
	}
	return 0;
}

/* Each call in a child of its own, so that a crash names the call. */
static int case_bad_paths(void)
{
	char *guard = guarded_page();
	/* Two module paths cut short by the unreadable page. */
	static const char *const cut[] = { MEDIA_DEVICE_PATH, MEDIA_PROC_PATH };
	for (size_t i = 0; i < sizeof(path_calls) / sizeof(path_calls[0]);
	     i++) {
		for (int where = 0; where < 4; where++) {
			const char *path;
			const char *how;
			if (where == 0) {
				path = unmapped;
				how = "unmapped";
			} else if (where == 1) {
				path = guard;
				how = "unreadable";
			} else {
				/* All but the last two bytes readable. */
				const char *full = cut[where - 2];
				size_t keep = strlen(full) - 2;
				memcpy(guard - keep, full, keep);
				path = guard - keep;
				how = where == 2 ? "device path cut short"
						 : "status path cut short";
			}
			char what[96];
			snprintf(what, sizeof(what), "%s of a path %s",
				 path_calls[i].name, how);
			fflush(stdout);
			pid_t pid = fork();
			if (pid == 0) {
				long r = path_call(path_calls[i].call, path);
				_exit(r == -EFAULT ? 0 : 3);
			}
			/* 0: EFAULT; 3: another answer; 1011: SIGSEGV. */
			check(what, child_end(pid, 20), 0);
		}
	}
	return failures;
}

/* getxattr with its attribute name, and readv with its second
 * segment, at a bad address. */
static int case_bad_records(void)
{
	char buf[64];
	errno = 0;
	check("getxattr of the device, name at 0x10",
	      result(getxattr(MEDIA_DEVICE_PATH, unmapped, buf, sizeof(buf))),
	      -EFAULT);
	check("lgetxattr of the status file, name at 0x10",
	      result(lgetxattr(MEDIA_PROC_PATH, unmapped, buf, sizeof(buf))),
	      -EFAULT);

	char whole[4096], head[5];
	size_t n = read_whole(MEDIA_PROC_PATH, whole, sizeof(whole));
	check("the status file reads", n > 100, 1);
	int fd = open(MEDIA_PROC_PATH, O_RDONLY);
	struct iovec iov[2] = { { head, sizeof(head) }, { unmapped, 100 } };
	errno = 12345;
	long r = readv(fd, iov, 2);
	/* The first segment is filled; the fault ends the copy there. */
	check("readv, bad second segment: the first segment's bytes", r,
	      (long)sizeof(head));
	check("  errno untouched", errno, 12345);
	check("  those bytes are the file's",
	      r == sizeof(head) && memcmp(head, whole, sizeof(head)) == 0, 1);
	check("  the next read goes on after them",
	      read(fd, buf, 10) == 10 &&
		      memcmp(buf, whole + sizeof(head), 10) == 0,
	      1);
	close(fd);

	fd = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("ioctl, record at an unreadable page",
	      result(ioctl(fd, MEDIA_IOC_GETBIND, guarded_page())), -EFAULT);
	/* The record's last word on the unreadable page. */
	check("ioctl, record running into an unreadable page",
	      result(ioctl(fd, MEDIA_IOC_BIND, guarded_page() - 4)), -EFAULT);
	close(fd);
	return failures;
}

/* ---- Access modes --------------------------------------------------- */

static int case_access_modes(void)
{
	char buf[300];
	memset(buf, 'x', sizeof(buf));
	struct iovec iov = { buf, 6 };
	int rd = open(MEDIA_PROC_PATH, O_RDONLY);
	int wr = open(MEDIA_PROC_PATH, O_WRONLY);
	check("write on O_RDONLY", result(write(rd, "hello\n", 6)), -EBADF);
	check("writev on O_RDONLY", result(writev(rd, &iov, 1)), -EBADF);
	check("read on O_WRONLY", result(read(wr, buf, 8)), -EBADF);
	check("readv on O_WRONLY", result(readv(wr, &iov, 1)), -EBADF);
	/* A sequence file has no positioned reads and writes: that answer
	 * comes before the access mode's. */
	check("pwrite on O_RDONLY", result(pwrite(rd, "hello\n", 6, 0)),
	      -ESPIPE);
	check("pread on O_WRONLY", result(pread(wr, buf, 8, 0)), -ESPIPE);
	/* The one write that reaches the module: refused, and logged (the
	 * launcher's test counts the line). */
	check("write of 300 bytes on O_WRONLY", result(write(wr, buf, 300)),
	      -EIO);

	/* A stream for writing over a descriptor for reading: either
	 * fdopen refuses it or its writes fail, as they do in the kernel;
	 * the module never sees them. */
	int rd2 = dup(rd);
	FILE *fp = fdopen(rd2, "w");
	long got;
	if (!fp) {
		got = errno == EINVAL ? 0 : -errno;
		close(rd2);
	} else {
		fwrite(buf, 1, sizeof(buf), fp);
		got = fflush(fp) == EOF && errno == EBADF ? 0 : 1;
		fclose(fp);
	}
	check("fdopen(O_RDONLY, \"w\"): refused, or fflush fails with EBADF",
	      got, 0);

	int dev_rd = open(MEDIA_DEVICE_PATH, O_RDONLY);
	int dev_wr = open(MEDIA_DEVICE_PATH, O_WRONLY);
	check("write on the device opened O_RDONLY",
	      result(write(dev_rd, buf, 8)), -EBADF);
	check("pwrite on the device opened O_RDONLY",
	      result(pwrite(dev_rd, buf, 8, 0)), -EBADF);
	check("read on the device opened O_WRONLY",
	      result(read(dev_wr, buf, 8)), -EBADF);
	check("pread on the device opened O_WRONLY",
	      result(pread(dev_wr, buf, 8, 0)), -EBADF);
	/* ioctl does not look at the access mode. */
	check("ioctl bind on the device opened O_RDONLY",
	      do_ioctl(dev_rd, MEDIA_IOC_BIND, 0x100, 0x100), 0);
	check("ioctl getbind on the device opened O_WRONLY",
	      peer_of(dev_wr, 0x100), 0x100);
	close(dev_rd);
	close(dev_wr);
	close(rd);
	close(wr);
	return failures;
}

/* ---- O_PATH ----------------------------------------------------------- */

static int case_o_path(void)
{
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("open the device", dev >= 0, 1);
	check("bind 0x100 0x100", do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100),
	      0);
	int path = open(MEDIA_DEVICE_PATH, O_PATH);
	check("open(O_PATH) of the device", path >= 0, 1);
	struct stat st;
	check("  fstat: a character device",
	      fstat(path, &st) == 0 && S_ISCHR(st.st_mode), 1);
	check("  ioctl on it", do_ioctl(path, MEDIA_IOC_GETBIND, 0x100, 0),
	      -EBADF);
	check("  read on it", result(read(path, &st, 8)), -EBADF);
	check("  close", close(path), 0);
	check("the first descriptor still bound", peer_of(dev, 0x100), 0x100);
	int sp = open(MEDIA_PROC_PATH, O_PATH);
	char buf[16];
	check("open(O_PATH) of the status file: read", result(read(sp, buf, 8)),
	      -EBADF);
	close(sp);
	close(dev);
	return failures;
}

/* ---- The descriptor limit ------------------------------------------- */

static int case_fd_limit(void)
{
	struct rlimit lim;
	getrlimit(RLIMIT_NOFILE, &lim);
	if (lim.rlim_cur > 64)
		lim.rlim_cur = 64;
	setrlimit(RLIMIT_NOFILE, &lim);

	char whole[4096], rest[4096], buf[64];
	/* The dump after the device's open, which the drivers follow. */
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	size_t n = read_whole(MEDIA_PROC_PATH, whole, sizeof(whole));
	int st = open(MEDIA_PROC_PATH, O_RDONLY);
	check("open the device and the status file", dev >= 0 && st >= 0, 1);
	check("read the status file to its end",
	      read(st, buf, sizeof(buf)) == sizeof(buf) &&
		      read(st, rest, sizeof(rest)) == (long)n - 64 &&
		      read(st, rest, sizeof(rest)) == 0,
	      1);
	int fill[64], nfill = 0;
	while (nfill < 64 && (fill[nfill] = dup(0)) >= 0)
		nfill++;
	check("descriptors filled up to the limit: EMFILE", errno == EMFILE, 1);

	check("at the limit: lseek 10", result(lseek(st, 10, SEEK_SET)), 10);
	/* The answers of a file that has no positioned reads, and of one
	 * without a read, never EMFILE. */
	check("  pread of the status file", result(pread(st, buf, 16, 0)),
	      -ESPIPE);
	check("  pread of the device", result(pread(dev, buf, 16, 0)), -EINVAL);
	check("  read from 10",
	      read(st, buf, 16) == 16 && memcmp(buf, whole + 10, 16) == 0, 1);
	check("  lseek 0, read", result(lseek(st, 0, SEEK_SET)), 0);
	check("  read from 0",
	      read(st, buf, 16) == 16 && memcmp(buf, whole, 16) == 0, 1);
	struct stat sb;
	check("  fstat", result(fstat(st, &sb)), 0);
	check("  ioctl bind", do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100), 0);
	check("  ioctl getbind", peer_of(dev, 0x100), 0x100);
	check("  dup: EMFILE", result(dup(dev)), -EMFILE);
	check("  open: EMFILE", result(open(MEDIA_PROC_PATH, O_RDONLY)),
	      -EMFILE);
	/* One free slot is all an open needs. */
	close(fill[--nfill]);
	int again = open(MEDIA_PROC_PATH, O_RDONLY);
	check("one slot free: open the status file", again >= 0, 1);
	ssize_t got = again >= 0 ? read(again, rest, sizeof(rest) - 1) : -1;
	rest[got > 0 ? got : 0] = '\0';
	check("  and read it: the bind made at the limit",
	      strstr(rest, "VPU CHAN 0 BIND WITH ENC CHAN 0") != NULL, 1);
	close(again);
	int dev2 = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("one slot free: open the device", dev2 >= 0, 1);
	check("  getbind on it", peer_of(dev2, 0x100), 0x100);
	close(dev2);
	while (nfill > 0)
		close(fill[--nfill]);
	close(st);
	close(dev);
	return failures;
}

/* ---- close_range racing an open in another thread ------------------- */

static volatile int stop_threads;

static void *zero_reader(void *arg)
{
	long *wrong = arg;
	char buf[64];
	while (!stop_threads) {
		int z = open("/dev/zero", O_RDONLY);
		memset(buf, 1, sizeof(buf));
		if (z < 0 || read(z, buf, sizeof(buf)) != sizeof(buf) ||
		    memchr(buf, 1, sizeof(buf)) ||
		    memchr(buf, '-', sizeof(buf)))
			++*wrong;
		close(z);
	}
	return NULL;
}

static int case_close_range_race(void)
{
	long wrong = 0, rounds = 0;
	pthread_t t;
	pthread_create(&t, NULL, zero_reader, &wrong);
	struct timespec start, now;
	clock_gettime(CLOCK_MONOTONIC, &start);
	do {
		for (int i = 0; i < 200; i++, rounds++) {
			int s = open(MEDIA_PROC_PATH, O_RDONLY);
			if (i % 2)
				close_range((unsigned)s, (unsigned)s, 0);
			else
				syscall(SYS_close_range, (unsigned)s,
					(unsigned)s, 0u);
		}
		clock_gettime(CLOCK_MONOTONIC, &now);
	} while (now.tv_sec - start.tv_sec < 2);
	stop_threads = 1;
	pthread_join(t, NULL);
	printf("%ld opens and close_range of the status file\n", rounds);
	check("reads of /dev/zero that were not zeros", wrong, 0);
	int s = open(MEDIA_PROC_PATH, O_RDONLY);
	closefrom(s);
	check("closefrom the status file's descriptor: it is closed",
	      result(fcntl(s, F_GETFD)), -EBADF);
	return failures;
}

/* ---- A signal handler calling into the module ----------------------- */

static int handler_fd = -1;
static volatile long handler_runs, handler_bad;

static void write_status(int sig)
{
	(void)sig;
	int saved = errno;
	if (write(handler_fd, "tick\n", 5) != 5)
		handler_bad++;
	int fd = open(MEDIA_PROC_PATH, O_WRONLY);
	if (fd < 0 || write(fd, "tock\n", 5) != 5)
		handler_bad++;
	close(fd);
	handler_runs++;
	errno = saved;
}

static int signal_worker(void)
{
	handler_fd = open(MEDIA_PROC_PATH, O_WRONLY);
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = write_status;
	sa.sa_flags = SA_RESTART;
	sigaction(SIGALRM, &sa, NULL);
	/* Often enough that many ticks land inside calls, and no more often
	 * than a loaded machine serves the handler's own calls, which would
	 * leave the loop no time between ticks. */
	struct itimerval every = { { 0, 2000 }, { 0, 2000 } };
	setitimer(ITIMER_REAL, &every, NULL);
	long bad = 0;
	char buf[256];
	for (int i = 0; i < 3000 || handler_runs < 200; i++) {
		int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
		if (dev < 0 || do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100) ||
		    peer_of(dev, 0x100) != 0x100)
			bad++;
		close(dev);
		int st = open(MEDIA_PROC_PATH, O_RDONLY);
		if (st < 0 || read(st, buf, sizeof(buf)) <= 0)
			bad++;
		close(st);
		if (i > 200000)
			break;
	}
	struct itimerval off = { { 0, 0 }, { 0, 0 } };
	setitimer(ITIMER_REAL, &off, NULL);
	printf("handler runs %ld, calls that went wrong %ld + %ld\n",
	       handler_runs, bad, handler_bad);
	return bad || handler_bad || handler_runs < 200 ? 1 : 0;
}

static int case_signal_write(void)
{
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0)
		_exit(signal_worker());
	check("module calls with a handler writing the status file "
	      "(2000: hung)",
	      child_end(pid, 30), 0);
	return failures;
}

/* ---- fork while other threads are inside module calls --------------- */

static int shared_dev = -1;

static void *module_caller(void *arg)
{
	(void)arg;
	char buf[128];
	while (!stop_threads) {
		peer_of(shared_dev, 0x100);
		int st = open(MEDIA_PROC_PATH, O_RDONLY);
		if (read(st, buf, sizeof(buf)) < 0)
			break;
		close(st);
	}
	return NULL;
}

static int case_fork_threads(void)
{
	shared_dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("bind 0x100 0x100",
	      do_ioctl(shared_dev, MEDIA_IOC_BIND, 0x100, 0x100), 0);
	pthread_t t[4];
	for (int i = 0; i < 4; i++)
		pthread_create(&t[i], NULL, module_caller, NULL);
	long hung = 0, wrong = 0;
	fflush(stdout);
	for (int i = 0; i < 50; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			char buf[4096];
			int ok = peer_of(shared_dev, 0x100) == 0x100 &&
				 read_whole(MEDIA_PROC_PATH, buf, sizeof(buf)) >
					 100;
			_exit(ok ? 0 : 1);
		}
		long end = child_end(pid, 10);
		hung += end == 2000;
		wrong += end != 0 && end != 2000;
	}
	stop_threads = 1;
	for (int i = 0; i < 4; i++)
		pthread_join(t[i], NULL);
	check("of 50 children forked during module calls, hung", hung, 0);
	check("  went wrong", wrong, 0);
	close(shared_dev);
	return failures;
}

/* ---- More files and callers than the machine's inherited limit ----- */

/* The program's own limit, raised to its hard limit: the machine's
 * descriptors are the machine's business, not the program's. */
static void raise_own_limit(void)
{
	struct rlimit lim;
	if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
		lim.rlim_cur = lim.rlim_max;
		setrlimit(RLIMIT_NOFILE, &lim);
	}
}

/* A session of another process's: open, bind, getbind, unbind, the
 * status file, under a deadline. */
static long other_session(void)
{
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		char buf[4096];
		int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
		int ok = dev >= 0 &&
			 do_ioctl(dev, MEDIA_IOC_BIND, 0x101, 0x101) == 0 &&
			 peer_of(dev, 0x101) == 0x101 &&
			 do_ioctl(dev, MEDIA_IOC_UNBIND, 0x101, 0) == 0 &&
			 read_whole(MEDIA_PROC_PATH, buf, sizeof(buf)) > 100 &&
			 close(dev) == 0;
		_exit(ok ? 0 : 1);
	}
	return child_end(pid, 20);
}

/* More of the module's files held open than a descriptor limit of 1024
 * holds: every open succeeds, and another process's session still runs
 * beside them, as the kernel has no such limit of its own. */
static int case_many_files(void)
{
	enum { FILES = 1500 };
	static int fds[FILES];
	raise_own_limit();
	long opened = 0, read_ok = 0;
	for (int i = 0; i < FILES; i++) {
		fds[i] = open(MEDIA_PROC_PATH, i % 2 ? O_RDONLY : O_WRONLY);
		opened += fds[i] >= 0;
	}
	check("of 1500 status files opened at once, opened", opened, FILES);
	check("  another process's session beside them", other_session(), 0);
	char buf[64];
	for (int i = 1; i < FILES; i += 2)
		read_ok += fds[i] >= 0 && read(fds[i], buf, sizeof(buf)) > 0;
	check("  the ones for reading read", read_ok, FILES / 2);
	for (int i = 0; i < FILES; i++)
		if (fds[i] >= 0)
			close(fds[i]);
	check("  all closed: another session", other_session(), 0);
	return failures;
}

/* Threads that each make one call at the same moment, each through a
 * connection of its own: every call returns its answer. */
enum { CALLERS = 1100 };
static pthread_barrier_t callers_ready;
static int callers_dev = -1;

static pthread_barrier_t callers_done, callers_go;

static void *one_call(void *arg)
{
	long *r = arg;
	media_version v = { 0, 0, 0 };
	pthread_barrier_wait(&callers_ready);
	*r = result(ioctl(callers_dev, MEDIA_IOC_GET_VERSION, &v));
	if (*r == 0 && v.sw_version != 26)
		*r = -1000;
	/* Each keeps its connection until the machine's threads are
	 * counted. */
	pthread_barrier_wait(&callers_done);
	pthread_barrier_wait(&callers_go);
	return NULL;
}

/* The threads of the machine that serves this program: the launcher's
 * other child.  -1 when it is not found. */
static long machine_threads(void)
{
	pid_t launcher = getppid(), self = getpid();
	char path[64], line[256];
	DIR *procs = opendir("/proc");
	struct dirent *e;
	long threads = -1;
	while (procs && threads < 0 && (e = readdir(procs))) {
		pid_t pid = (pid_t)atoi(e->d_name);
		if (pid <= 0 || pid == self)
			continue;
		snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
		FILE *fp = fopen(path, "r");
		if (!fp)
			continue;
		int ppid = -1;
		char *close_paren = fgets(line, sizeof(line), fp)
					    ? strrchr(line, ')')
					    : NULL;
		fclose(fp);
		if (!close_paren ||
		    sscanf(close_paren + 1, " %*c %d", &ppid) != 1 ||
		    ppid != launcher)
			continue;
		snprintf(path, sizeof(path), "/proc/%d/status", (int)pid);
		fp = fopen(path, "r");
		while (fp && fgets(line, sizeof(line), fp))
			if (sscanf(line, "Threads: %ld", &threads) == 1)
				break;
		if (fp)
			fclose(fp);
	}
	if (procs)
		closedir(procs);
	return threads;
}

static void *watch_callers(void *arg)
{
	(void)arg;
	sleep(60);
	fprintf(stderr, "limits_client: calls still running after 60 s\n");
	_exit(3);
}

static int case_many_callers(void)
{
	static pthread_t t[CALLERS];
	static long r[CALLERS];
	raise_own_limit();
	callers_dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("open the device", callers_dev >= 0, 1);
	pthread_t watch;
	pthread_create(&watch, NULL, watch_callers, NULL);
	pthread_barrier_init(&callers_ready, NULL, CALLERS);
	pthread_barrier_init(&callers_done, NULL, CALLERS + 1);
	pthread_barrier_init(&callers_go, NULL, CALLERS + 1);
	pthread_attr_t small;
	pthread_attr_init(&small);
	pthread_attr_setstacksize(&small, 256 * 1024);
	long started = 0;
	for (int i = 0; i < CALLERS; i++) {
		r[i] = -2000;
		started += pthread_create(&t[i], &small, one_call, &r[i]) == 0;
	}
	check("threads started", started, CALLERS);
	if (started == CALLERS) {
		pthread_barrier_wait(&callers_done);
		/* However many connect, the machine's threads stay few (the
		 * calls of different programs still run at once). */
		long threads = machine_threads();
		check("the machine found", threads > 0, 1);
		check("  its threads with 1100 connections, at most 200",
		      threads > 0 && threads <= 200, 1);
		if (threads > 200)
			printf("  (it has %ld)\n", threads);
		pthread_barrier_wait(&callers_go);
	}
	long ok = 0, emfile = 0;
	for (int i = 0; i < started; i++) {
		pthread_join(t[i], NULL);
		ok += r[i] == 0;
		emfile += r[i] == -EMFILE;
	}
	check("of 1100 calls made at once, answered", ok, CALLERS);
	check("  failed with EMFILE", emfile, 0);
	check("  another process's session after them", other_session(), 0);
	close(callers_dev);
	return failures;
}

/* ---- A seccomp filter that denies process_vm_readv/writev ----------- */

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define NATIVE_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__)
#define NATIVE_ARCH AUDIT_ARCH_ARM
#endif

#ifdef NATIVE_ARCH
/* As container profiles do: the two calls fail with the given errno,
 * every other call is allowed. */
static int deny_process_vm(int err)
{
	struct sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
			 offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
			 offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 2, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_writev, 1,
			 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_RET | BPF_K,
			 SECCOMP_RET_ERRNO |
				 ((unsigned)err & SECCOMP_RET_DATA)),
	};
	struct sock_fprog prog = { sizeof(code) / sizeof(code[0]), code };
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) ||
	       prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
}

static int filtered_calls(int err)
{
	if (deny_process_vm(err)) {
		perror("limits_client: seccomp");
		return 2;
	}
	char probe;
	struct iovec local = { &probe, 1 }, remote = { &probe, 1 };
	check("  process_vm_readv is denied",
	      result(syscall(SYS_process_vm_readv, getpid(), &local, 1UL,
			     &remote, 1UL, 0UL)),
	      -err);
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("  open the device", dev >= 0, 1);
	check("  bind 0x100 0x100", do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100),
	      0);
	check("  getbind", peer_of(dev, 0x100), 0x100);
	check("  record at an unmapped address",
	      result(ioctl(dev, MEDIA_IOC_GETBIND, unmapped)), -EFAULT);
	check("  record running into an unreadable page",
	      result(ioctl(dev, MEDIA_IOC_GETBIND, guarded_page() - 4)),
	      -EFAULT);
	media_version v = { 0, 0, 0 };
	check("  version", result(ioctl(dev, MEDIA_IOC_GET_VERSION, &v)), 0);
	check("    sw_version", v.sw_version, 26);
	/* Read-only memory: the copy out fails. */
	static const media_bind_param frozen = { 0x100, 0 };
	check("  getbind into read-only memory",
	      result(ioctl(dev, MEDIA_IOC_GETBIND, (void *)&frozen)), -EFAULT);
	char buf[64];
	int st = open(MEDIA_PROC_PATH, O_RDWR);
	check("  read of the status file into an unmapped buffer",
	      result(read(st, unmapped, sizeof(buf))), -EFAULT);
	check("  readv of an unmapped vector", result(readv(st, unmapped, 2)),
	      -EFAULT);
	check("  read into an unreadable page",
	      result(read(st, guarded_page(), 16)), -EFAULT);
	check("  statx into an unmapped record",
	      result(statx(AT_FDCWD, MEDIA_DEVICE_PATH, 0, STATX_BASIC_STATS,
			   unmapped)),
	      -EFAULT);
	check("  fstat of the device into an unmapped record",
	      result(fstat(dev, unmapped)), -EFAULT);
	check("  read of the status file", result(read(st, buf, 16)), 16);
	close(st);
	close(dev);
	return failures ? 1 : 0;
}
#endif

static int case_seccomp(void)
{
#ifdef NATIVE_ARCH
	static const int errs[] = { ENOSYS, EPERM };
	for (int i = 0; i < 2; i++) {
		printf("process_vm_readv/writev denied with %s\n",
		       strerrorname_np(errs[i]));
		fflush(stdout);
		pid_t pid = fork();
		if (pid == 0)
			_exit(filtered_calls(errs[i]));
		check("  the filtered program ends normally (1011: SIGSEGV)",
		      child_end(pid, 20), 0);
	}
	return failures;
#else
	puts("no seccomp filter for this processor here");
	return 77;
#endif
}

/* ---- The log when the program has closed every descriptor ---------- */

/* With every descriptor from 3 on closed and a low limit, the program's
 * own file takes descriptor 3; the module's log lines go on to the
 * launcher's --log and never into that file. */
static int case_log_after_close_range(const char *mine)
{
	struct rlimit lim = { 8, 8 };
	check("close_range(3, ~0U, 0)", close_range(3, ~0U, 0), 0);
	check("open-file limit 8", setrlimit(RLIMIT_NOFILE, &lim), 0);
	int own = open(mine, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	check("the program's own file is descriptor 3", own, 3);
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("open the device", dev >= 0, 1);
	check("bind 0x101 0x103: refused, logged",
	      do_ioctl(dev, MEDIA_IOC_BIND, 0x101, 0x103),
	      MEDIA_ERR_BIND_ILLEGAL);
	static char big[300];
	int st = open(MEDIA_PROC_PATH, O_WRONLY);
	check("write of 300 bytes to the status file: refused, logged",
	      result(write(st, big, sizeof(big))), -EIO);
	close(st);
	check("close the device", close(dev), 0);
	check("the program's own write", result(write(own, "mine\n", 5)), 5);
	close(own);
	return failures;
}

/* ---- The program taking the connection's number -------------------- */

/* The highest-numbered socket: the thread's connection to the machine,
 * which sits above the program's own descriptors; -1 for none. */
static int connection_number(void)
{
	int top = -1;
	for (int fd = 0; fd < 4096; fd++) {
		struct stat st;
		if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
			top = fd;
	}
	return top;
}

enum take_way {
	BY_CLOSE,
	BY_CLOSE_RANGE,
	BY_CLOSEFROM,
	BY_DUP2,
	BY_DUP3,
	BY_RAW_CLOSE
};

/* Mine put at n: the dup forms over it, the others after the number is
 * free, by the lowest free number from n on (which replaces nothing). */
static void take_number(enum take_way way, int n, int mine)
{
	switch (way) {
	case BY_CLOSE:
		close(n);
		break;
	case BY_CLOSE_RANGE:
		close_range((unsigned)n, (unsigned)n, 0);
		break;
	case BY_CLOSEFROM:
		closefrom(n);
		break;
	case BY_DUP2:
		dup2(mine, n);
		return;
	case BY_DUP3:
		dup3(mine, n, O_CLOEXEC);
		return;
	case BY_RAW_CLOSE:
		syscall(SYS_close, n);
		break;
	}
	fcntl(mine, F_DUPFD, n);
}

/* A program that closes the connection's number or puts its own
 * descriptor there (a daemon closing everything and opening its own
 * sockets, a dup2 over it) keeps what it put there untouched, and its
 * next call reaches the machine over a new connection.  What it puts
 * there is its own socket, which would take a request; after a raw
 * system call, which no wrapper sees, a file of its own. */
static int case_connection_taken(void)
{
	static const struct {
		const char *name;
		enum take_way way;
	} ways[] = {
		{ "close", BY_CLOSE },
		{ "close_range", BY_CLOSE_RANGE },
		{ "closefrom", BY_CLOSEFROM },
		{ "dup2", BY_DUP2 },
		{ "dup3", BY_DUP3 },
		{ "raw close", BY_RAW_CLOSE },
	};
	/* A request sent into the program's socket waits for ever. */
	alarm(20);
	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	check("open the device", dev >= 0, 1);
	check("bind 0x100 0x100", do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100),
	      0);
	for (size_t i = 0; i < sizeof(ways) / sizeof(ways[0]); i++) {
		char what[96];
		int n = connection_number();
		snprintf(what, sizeof(what),
			 "%s: a connection above the device", ways[i].name);
		check(what, n > dev, 1);
		int pair[2] = { -1, -1 }, mine;
		if (ways[i].way == BY_RAW_CLOSE) {
			mine = open("/dev/null", O_RDONLY);
		} else {
			socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
			mine = pair[0];
		}
		struct stat want, got;
		fstat(mine, &want);
		take_number(ways[i].way, n, mine);
		snprintf(what, sizeof(what), "%s: getbind after", ways[i].name);
		check(what, peer_of(dev, 0x100), 0x100);
		snprintf(what, sizeof(what), "%s: the number is still mine",
			 ways[i].name);
		check(what, fstat(n, &got) == 0 && got.st_ino == want.st_ino,
		      1);
		if (pair[1] >= 0) {
			char c;
			snprintf(what, sizeof(what),
				 "%s: my socket got nothing", ways[i].name);
			check(what, result(recv(pair[1], &c, 1, MSG_DONTWAIT)),
			      -EAGAIN);
			close(pair[1]);
		}
		close(n);
		if (mine != n)
			close(mine);
	}
	close(dev);
	return failures;
}

/* -1: the case takes no FILE. */
static int no_arg(int (*run)(void), const char *arg)
{
	return arg ? -1 : run();
}

static const struct {
	const char *name;
	int (*run)(void);
	int (*run_with)(const char *);
} cases[] = {
	{ .name = "bad_paths", .run = case_bad_paths },
	{ .name = "bad_records", .run = case_bad_records },
	{ .name = "access_modes", .run = case_access_modes },
	{ .name = "o_path", .run = case_o_path },
	{ .name = "fd_limit", .run = case_fd_limit },
	{ .name = "close_range_race", .run = case_close_range_race },
	{ .name = "signal_write", .run = case_signal_write },
	{ .name = "fork_threads", .run = case_fork_threads },
	{ .name = "many_files", .run = case_many_files },
	{ .name = "many_callers", .run = case_many_callers },
	{ .name = "seccomp", .run = case_seccomp },
	{ .name = "connection_taken", .run = case_connection_taken },
	{ .name = "log_after_close_range",
	  .run_with = case_log_after_close_range },
};

/* A call that makes, removes or renames a name: "0", or the name of its
 * errno.  Relative paths start at dirfd, the working directory's
 * parent, for the calls' "at" forms.  2: not such a call. */
static int name_call(int argc, char **argv)
{
	const char *call = argv[2], *a = argv[3];
	const char *b = argc > 4 ? argv[4] : "";
	int dirfd = open("..", O_RDONLY | O_DIRECTORY);
	long r;
	if (strcmp(call, "mkdir") == 0)
		r = result(mkdir(a, 0755));
	else if (strcmp(call, "mkdirat") == 0)
		r = result(mkdirat(dirfd, a, 0755));
	else if (strcmp(call, "mknod") == 0)
		r = result(mknod(a, S_IFCHR | 0600, makedev(1, 3)));
	else if (strcmp(call, "mknodat") == 0)
		r = result(mknodat(dirfd, a, S_IFIFO | 0600, 0));
	else if (strcmp(call, "mkfifo") == 0)
		r = result(mkfifo(a, 0600));
	else if (strcmp(call, "mkfifoat") == 0)
		r = result(mkfifoat(dirfd, a, 0600));
	else if (strcmp(call, "symlink") == 0)
		r = result(symlink("/tmp", a));
	else if (strcmp(call, "symlinkat") == 0)
		r = result(symlinkat("/tmp", dirfd, a));
	else if (strcmp(call, "link") == 0)
		r = result(link(a, b));
	else if (strcmp(call, "linkat") == 0)
		r = result(linkat(dirfd, a, dirfd, b, 0));
	else if (strcmp(call, "rename") == 0)
		r = result(rename(a, b));
	else if (strcmp(call, "renameat") == 0)
		r = result(renameat(dirfd, a, dirfd, b));
	else if (strcmp(call, "renameat2") == 0)
		r = result(renameat2(dirfd, a, dirfd, b, RENAME_NOREPLACE));
	else if (strcmp(call, "unlink") == 0)
		r = result(unlink(a));
	else if (strcmp(call, "unlinkat") == 0)
		r = result(unlinkat(dirfd, a, 0));
	else if (strcmp(call, "rmdir") == 0)
		r = result(rmdir(a));
	else if (strcmp(call, "rmdirat") == 0)
		r = result(unlinkat(dirfd, a, AT_REMOVEDIR));
	else
		return 2;
	printf("%s\n", r == 0 ? "0" : strerrorname_np((int)-r));
	return 0;
}

int main(int argc, char **argv)
{
	if (argc >= 4 && strcmp(argv[1], "name") == 0)
		return name_call(argc, argv);
	const char *arg = argc == 3 ? argv[2] : NULL;
	for (size_t i = 0;
	     (argc == 2 || argc == 3) && i < sizeof(cases) / sizeof(cases[0]);
	     i++) {
		if (strcmp(argv[1], cases[i].name) != 0)
			continue;
		int r = cases[i].run ? no_arg(cases[i].run, arg)
			: arg	     ? cases[i].run_with(arg)
				     : -1;
		if (r < 0)
			break;
		return r == 77 ? 77 : r ? 1 : 0;
	}
	fprintf(stderr, "usage: limits_client CASE [FILE]\n"
			"       limits_client name CALL PATH [NEWPATH]\n"
			"cases:");
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		fprintf(stderr, cases[i].run ? " %s" : " %s FILE",
			cases[i].name);
	fprintf(stderr, "\n");
	return 2;
}
