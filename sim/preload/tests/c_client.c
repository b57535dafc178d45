/*
 * A user-space client of the module built as a user builds it: the C
 * library, <sys/ioctl.h> and media_process.h, nothing of the project's
 * own.  Each check prints one line; any check that fails makes the exit
 * status 1.
 */
#define _GNU_SOURCE /* O_PATH */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <media_process.h>

/* Runs ordinary C library calls against the control device and the status file and hands each
   outcome to check, which counts mismatches. The order in main matters: a bind of 0x100 to itself
   is made first, and later getbind checks look it up. The first descriptor is closed halfway, and
   its dup carries the same open file through the fork, signal and thread checks. The forked child
   removes the bind, so the parent makes it again before the handler and the threads query it. The
   status file checks come after and compare repeated reads with one whole read. */
static int failures;

/* A mismatch is reported and counted but does not stop the run, so later checks start from
   whatever state the failed one left behind. */
static void check(const char *what, long got, long want)
{
	printf("%-44s %ld\n", what, got);
	if (got != want) {
		fprintf(stderr, "FAIL %s: got %ld, want %ld\n", what, got,
			want);
		failures++;
	}
}

/* -errno for a failed call, the result otherwise. */
/* An address no process has mapped; the compiler does not see it. */
static void *volatile unmapped = (void *)16;

/* Folds the -1 and errno convention into one number, so a failure can be compared like a count.
   Pass the call itself as the argument: anything run between the two could change errno before it
   is read here. */
static long result(long ret)
{
	return ret < 0 ? -errno : ret;
}

/* A signal handler's call while the interrupted code is inside one. */
static int handler_dev = -1;
/* The handler changes these behind the main code's back. Without volatile the compiler could keep
   handler_runs in a register, and the loop in main that waits for 20 runs might not end. */
static volatile long handler_runs, handler_bad;

static void query_in_handler(int sig)
{
	(void)sig;
	/* The signal may land between a failing call and the read of its errno in the interrupted
	   code, so the value is put back before returning. */
	int saved = errno;
	media_bind_param p = { 0x100, 0 };
	if (ioctl(handler_dev, MEDIA_IOC_GETBIND, &p) != 0 || p.dst != 0x100)
		handler_bad++;
	handler_runs++;
	errno = saved;
}

/* The side given as nonzero is the key and the other is the answer: (0x100, 0) takes the peer from
   p.dst, (0, 0x100) from p.src. The peer is stored even when the call fails, so look at the return
   value first. */
static long query(int fd, unsigned src, unsigned dst, unsigned *peer)
{
	media_bind_param p = { src, dst };
	long ret = result(ioctl(fd, MEDIA_IOC_GETBIND, &p));
	*peer = src ? p.dst : p.src;
	return ret;
}

static long bind_cmd(int fd, unsigned long cmd, unsigned src, unsigned dst)
{
	media_bind_param p = { src, dst };
	return result(ioctl(fd, cmd, &p));
}

/* The whole status file, read in pieces of the given size. */
static size_t read_status(int fd, char *buf, size_t size, size_t piece)
{
	size_t got = 0;
	ssize_t n;
	/* Each request is cut to the room left: with size 4096 and piece 7, 585 reads bring 4095 bytes
	   and the last asks for 1. An error ends the loop just as end of file does, so callers find it
	   by comparing the length. */
	while (got < size &&
	       (n = read(fd, buf + got,
			 piece < size - got ? piece : size - got)) > 0)
		got += (size_t)n;
	return got;
}

/* A thread's calls and what the first one that went wrong got. */
struct loop_run {
	int fd;
	long bad;
	char first[160];
};

/* The old count is tested before it is raised, so only the first failure writes its text. No lock
   is needed because each thread has its own loop_run, which main reads after joining. */
static void went_wrong(struct loop_run *run, int i, const char *call, long got)
{
	if (!run->bad++)
		snprintf(run->first, sizeof(run->first), "round %d: %s got %ld",
			 i, call, got);
}

static void *query_loop(void *arg)
{
	struct loop_run *run = arg;
	for (int i = 0; i < 2000; i++) {
		unsigned peer = 0;
		long r = query(run->fd, 0x100, 0, &peer);
		if (r != 0)
			went_wrong(run, i, "getbind 0x100 0", r);
		else if (peer != 0x100)
			went_wrong(run, i, "getbind 0x100 0: peer", peer);
		/* A descriptor of its own for a while, on the shared file. */
		int d = dup(run->fd);
		/* Asks from the other side of the bind. Had dup failed, d would be -1 and the failure
		   would be recorded here. */
		r = query(d, 0, 0x100, &peer);
		if (r != 0)
			went_wrong(run, i, "getbind 0 0x100 on a dup", r);
		else if (peer != 0x100)
			went_wrong(run, i, "getbind 0 0x100 on a dup: peer",
				   peer);
		/* Must give up this one descriptor only; the other threads are still making calls on the
		   file it shares. */
		if ((r = result(close(d))) != 0)
			went_wrong(run, i, "close of the dup", r);
		int st = open(MEDIA_PROC_PATH, O_RDONLY);
		char b[64];
		if (st < 0) {
			went_wrong(run, i, "open of the status file", -errno);
			continue;
		}
		/* Expects a full 64 bytes from one read. The comparison is unsigned, so a negative result
		   becomes a huge number and still counts as wrong. */
		if ((r = result(read(st, b, sizeof(b)))) != sizeof(b))
			went_wrong(run, i, "read of 64 from the status file",
				   r);
		if ((r = result(close(st))) != 0)
			went_wrong(run, i, "close of the status file", r);
	}
	return NULL;
}

int main(void)
{
	volatile int rdwr = O_RDWR; /* not known to the compiler: __open_2 */
	int fd = open(MEDIA_DEVICE_PATH, rdwr);
	unsigned peer = 0;
	struct stat st;

	check("open the control device", fd >= 0, 1);
	if (fd < 0)
		return 1; /* no module: nothing else can be checked */
	check("bind 0x100 0x100", bind_cmd(fd, MEDIA_IOC_BIND, 0x100, 0x100),
	      0);
	/* A marker value that the successful query must leave in place. */
	errno = 12345;
	check("getbind 0x100 0", query(fd, 0x100, 0, &peer), 0);
	check("  errno untouched by the success", errno, 12345);
	check("  bound to", peer, 0x100);
	check("getbind 0 0", query(fd, 0, 0, &peer), MEDIA_ERR_BAD_PARAM);
	check("unknown command 0xc0044d04",
	      result(ioctl(fd, 0xc0044d04u, NULL)), -501);
	/* A bad address that is not null gives EFAULT, while a null record gets the module's own error
	   code in the next check. */
	check("record at an unmapped address",
	      result(ioctl(fd, MEDIA_IOC_GETBIND, unmapped)), -EFAULT);
	check("null record", result(ioctl(fd, MEDIA_IOC_BIND, NULL)),
	      MEDIA_ERR_NULL_PTR);
	media_version v = { 0, 0, 0 };
	check("version", result(ioctl(fd, MEDIA_IOC_GET_VERSION, &v)), 0);
	check("  sw_version", v.sw_version, 26);
	/* The top byte holds the first two digits of the year: 0x20YYMMDD >> 24 is 0x20. */
	check("  build date is 0xYYYYMMDD", v.build_date >> 24, 0x20);

	/* The descriptor and the node. */
	check("fstat: a character device",
	      fstat(fd, &st) == 0 && S_ISCHR(st.st_mode), 1);
	check("stat: a character device",
	      stat(MEDIA_DEVICE_PATH, &st) == 0 && S_ISCHR(st.st_mode), 1);
	check("stat of the status file: regular, size 0",
	      stat(MEDIA_PROC_PATH, &st) == 0 && S_ISREG(st.st_mode) &&
		      st.st_size == 0,
	      1);
	check("lstat of the status file",
	      lstat(MEDIA_PROC_PATH, &st) == 0 && S_ISREG(st.st_mode), 1);
	check("access R_OK|W_OK", access(MEDIA_DEVICE_PATH, R_OK | W_OK), 0);
	check("access X_OK", result(access(MEDIA_PROC_PATH, X_OK)), -EACCES);
	/* Bad addresses: EFAULT, as from the kernel, never a crash. */
	check("stat into an unmapped record",
	      result(stat(MEDIA_DEVICE_PATH, unmapped)), -EFAULT);
	/* In the preload library stat and fstat both end in give_status, which fills a local record
	   and then copies it out, so a bad address turns into EFAULT at the copy. */
	check("fstat into an unmapped record", result(fstat(fd, unmapped)),
	      -EFAULT);
	/* Address 16 lies below the 4096 that readable_path asks for, so the path test can reject it
	   without reading a byte. */
	check("open of a path at an unmapped address",
	      result(open(unmapped, O_RDONLY)), -EFAULT);
	/* Paths as the kernel resolves them. */
	static const char *const paths[] = {
		"/dev/./media_process",
		"//dev//media_process",
		"/dev/../dev/media_process",
		"/proc//driver/./media_process",
	};
	for (unsigned i = 0; i < sizeof(paths) / sizeof(paths[0]); i++) {
		char what[80];
		snprintf(what, sizeof(what), "stat %s", paths[i]);
		check(what, stat(paths[i], &st) == 0 && st.st_nlink == 1, 1);
	}
	char link_path[64];
	snprintf(link_path, sizeof(link_path), "/tmp/media_link.%d",
		 (int)getpid());
	/* A link left by an earlier process with the same pid would make symlink fail with EEXIST. */
	unlink(link_path);
	check("symlink to the device", symlink(MEDIA_DEVICE_PATH, link_path),
	      0);
	int via_link = open(link_path, O_RDWR);
	check("open through the symlink, getbind",
	      via_link >= 0 && query(via_link, 0x100, 0, &peer) == 0 &&
		      peer == 0x100,
	      1);
	close(via_link);
	check("lstat of the symlink: a link",
	      lstat(link_path, &st) == 0 && S_ISLNK(st.st_mode), 1);
	unlink(link_path);
	check("chdir /dev", chdir("/dev"), 0);
	via_link = open("media_process", O_RDONLY);
	check("open of a relative path", via_link >= 0, 1);
	close(via_link);
	check("chdir /", chdir("/"), 0);
	check("stat of a path at an unmapped address",
	      result(stat(unmapped, &st)), -EFAULT);
	check("access of a path at an unmapped address",
	      result(access(unmapped, R_OK)), -EFAULT);
	/* fopen reports failure as a null pointer, which result cannot take, so errno is tested by
	   hand; && makes sure the call comes first. */
	check("fopen of a path at an unmapped address",
	      fopen(unmapped, "w") == NULL && errno == EFAULT, 1);
	/* O_PATH: the node, without the module's open. */
	int path_fd = open(MEDIA_DEVICE_PATH, O_PATH);
	check("O_PATH open", path_fd >= 0, 1);
	check("  ioctl on it", result(ioctl(path_fd, MEDIA_IOC_GETBIND, &v)),
	      -EBADF);
	check("  fstat: the device",
	      fstat(path_fd, &st) == 0 && S_ISCHR(st.st_mode), 1);
	/* A real open of the device would clear the module's tables, so a bind that survives shows
	   that O_PATH did not reach the module's open. */
	check("  the bind is still there",
	      query(fd, 0x100, 0, &peer) == 0 && peer == 0x100, 1);
	close(path_fd);
	check("fcntl F_GETFL", fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
	check("fcntl F_SETFD FD_CLOEXEC", fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
	check("fcntl F_GETFD", fcntl(fd, F_GETFD), FD_CLOEXEC);
	check("read on the device (no read operation)",
	      result(read(fd, &v, sizeof(v))), -EINVAL);
	check("mmap of the device",
	      mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED
		      ? -errno
		      : 0,
	      -ENODEV);
	struct pollfd pfd = { fd, POLLIN | POLLOUT, 0 };
	check("poll: ready, as a device without poll",
	      poll(&pfd, 1, 0) == 1 && pfd.revents == (POLLIN | POLLOUT), 1);

	/* Shared descriptors: dup, F_DUPFD_CLOEXEC, dup2 over one. */
	int copy = dup(fd);
	/* open gave fd the lowest free number and what was opened since is closed again, so dup has to
	   return a higher one. */
	check("dup", copy > fd, 1);
	int high = fcntl(fd, F_DUPFD_CLOEXEC, 100);
	check("F_DUPFD_CLOEXEC from 100", high >= 100, 1);
	/* Two other descriptors still hold the open file, so the module must not see a release yet. */
	check("close the first", close(fd), 0);
	check("closed descriptor", result(ioctl(fd, MEDIA_IOC_GETBIND, &v)),
	      -EBADF);
	check("getbind on the dup", query(copy, 0, 0x100, &peer), 0);
	check("  bound to", peer, 0x100);
	int null_fd = open("/dev/null", O_RDWR);
	check("dup2 /dev/null over the F_DUPFD copy", dup2(null_fd, high),
	      high);
	/* ENOTTY is the answer of /dev/null. An entry still kept for this number would send the call
	   to the module instead. */
	check("  is /dev/null again",
	      result(ioctl(high, MEDIA_IOC_GETBIND, &v)), -ENOTTY);
	close(high);
	close(null_fd);

	/* A forked child shares the machine and the open file: its unbind
	 * is the parent's, and the parent binds again. */
	fflush(stdout); /* the child's copy of the buffer is not printed */
	pid_t child = fork();
	if (child == 0) {
		int bad = bind_cmd(copy, MEDIA_IOC_UNBIND, 0x100, 0) != 0 ||
			  query(copy, 0x100, 0, &peer) != 0 || peer != 0;
		/* Leaves without running exit handlers or flushing the stdio state inherited from the
		   parent. */
		_exit(bad);
	}
	/* If waitpid stores nothing, -1 stays: its low seven bits are 0x7f, not 0, so WIFEXITED is
	   false and the check fails. */
	int status = -1;
	waitpid(child, &status, 0);
	check("child unbinds on the shared file",
	      WIFEXITED(status) && WEXITSTATUS(status) == 0, 1);
	check("parent sees the unbind",
	      query(copy, 0x100, 0, &peer) == 0 && peer == 0, 1);
	check("bind again", bind_cmd(copy, MEDIA_IOC_BIND, 0x100, 0x100), 0);

	/* Calls from a signal handler that interrupts calls. */
	handler_dev = copy;
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = query_in_handler;
	/* System calls cut short by the signal are restarted where the kernel allows it, rather than
	   failing with EINTR. */
	sa.sa_flags = SA_RESTART;
	sigaction(SIGALRM, &sa, NULL);
	/* First expiry and interval are both 2000 microseconds, so 20 handler runs take about 40 ms or
	   more. */
	struct itimerval every = { { 0, 2000 }, { 0, 2000 } };
	setitimer(ITIMER_REAL, &every, NULL);
	long main_bad = 0;
	/* Goes on until both conditions are met: at least 400 queries, and at least 20 handler runs
	   however fast the queries are. */
	for (int i = 0; i < 400 || handler_runs < 20; i++)
		if (query(copy, 0, 0x100, &peer) != 0 || peer != 0x100)
			main_bad++;
	/* A zero value disarms the timer, so the thread checks below run without these signals. */
	struct itimerval off = { { 0, 0 }, { 0, 0 } };
	setitimer(ITIMER_REAL, &off, NULL);
	check("calls interrupted by a handler's calls: wrong",
	      main_bad + handler_bad, 0);

	/* Threads on the same descriptor and the status file. */
	pthread_t threads[4];
	struct loop_run runs[4];
	for (int i = 0; i < 4; i++) {
		runs[i] = (struct loop_run){ copy, 0, "" };
		pthread_create(&threads[i], NULL, query_loop, &runs[i]);
	}
	long bad = 0;
	for (int i = 0; i < 4; i++) {
		/* The join comes before the counts are read, as the thread may still be writing them until
		   then. */
		pthread_join(threads[i], NULL);
		bad += runs[i].bad;
		if (runs[i].bad)
			fprintf(stderr, "thread %d: %ld wrong, the first %s\n",
				i, runs[i].bad, runs[i].first);
	}
	check("4 threads: calls that went wrong", bad, 0);

	/* One open file in two processes: one position. */
	int shared = open(MEDIA_PROC_PATH, O_RDONLY);
	char part[16], rest_of[16];
	check("read 10 before the fork", read(shared, part, 10), 10);
	fflush(stdout);
	child = fork();
	if (child == 0)
		_exit(read(shared, part, 10) == 10 ? 0 : 1);
	waitpid(child, &status, 0);
	check("the child reads the next 10",
	      WIFEXITED(status) && WEXITSTATUS(status) == 0, 1);
	/* 10 bytes read by the parent plus 10 by the child. */
	check("the parent's position after it", lseek(shared, 0, SEEK_CUR), 20);
	/* What the parent reads next is what is at 20, read again after a
	 * seek. */
	check("the parent reads on from 20",
	      read(shared, rest_of, 4) == 4 &&
		      lseek(shared, 20, SEEK_SET) == 20 &&
		      read(shared, part, 4) == 4 &&
		      memcmp(part, rest_of, 4) == 0,
	      1);
	close(shared);

	/* The status file: in pieces, seeking back, and by stdio. */
	char whole[4096], again[4096], line[128];
	int sfd = openat(AT_FDCWD, MEDIA_PROC_PATH, O_RDONLY);
	/* This copy and its length n are the reference for the partial, seeking and vector reads
	   below. */
	size_t n = read_status(sfd, whole, sizeof(whole), 4096);
	check("status file read whole: ends with the hyphen line",
	      n > 48 && whole[n - 1] == '\n' && whole[n - 2] == '-', 1);
	check("  a second read: the end", read(sfd, again, 10), 0);
	check("  lseek SEEK_CUR", lseek(sfd, 0, SEEK_CUR), (long)n);
	check("  lseek 10", lseek(sfd, 10, SEEK_SET), 10);
	check("  read from 10 on",
	      read_status(sfd, again, sizeof(again), 4096) == n - 10 &&
		      memcmp(again, whole + 10, n - 10) == 0,
	      1);
	close(sfd);
	sfd = open(MEDIA_PROC_PATH, O_RDONLY);
	check("read in pieces of 7 gives the same",
	      read_status(sfd, again, sizeof(again), 7) == n &&
		      memcmp(again, whole, n) == 0,
	      1);
	/* The proc file has no ioctl of its own; FIONREAD is the kernel's
	 * for any regular file: its size (0) less the position. */
	int left = 1;
	check("ioctl on the status file", result(ioctl(sfd, TCGETS, &left)),
	      -ENOTTY);
	check("FIONREAD on the status file",
	      result(ioctl(sfd, FIONREAD, &left)), 0);
	/* The pieces of 7 above left the position at n, so the count is 0 - n. */
	check("FIONREAD's count past the end", left, -(long)n);
	close(sfd);
	/* The other forms of read and write. */
	sfd = open(MEDIA_PROC_PATH, O_RDWR);
	check("pread of a sequence file", result(pread(sfd, again, 10, 10)),
	      -ESPIPE);
	struct iovec iov[2] = { { again, 5 },
				{ again + 5, sizeof(again) - 5 } };
	check("readv",
	      result(readv(sfd, iov, 2)) == (long)n &&
		      memcmp(again, whole, n) == 0,
	      1);
	check("readv of an unmapped vector", result(readv(sfd, unmapped, 2)),
	      -EFAULT);
	check("read for reading and writing: again after a seek back",
	      lseek(sfd, 0, SEEK_SET) == 0 &&
		      read_status(sfd, again, sizeof(again), 64) == n &&
		      memcmp(again, whole, n) == 0,
	      1);
	int rd = open(MEDIA_PROC_PATH, O_RDONLY);
	struct iovec half_bad[2] = { { again, 5 }, { unmapped, 5 } };
	errno = 12345;
	/* Once the first segment's 5 bytes are delivered the call counts as a success, so the bad
	   second segment shows only as a short count. */
	check("readv, bad second segment: the first's bytes",
	      result(readv(rd, half_bad, 2)), 5);
	check("  errno untouched", errno, 12345);
	close(rd);
	struct iovec out[2] = { { "ab", 2 }, { "cde", 3 } };
	check("writev", result(writev(sfd, out, 2)), 5);
	check("pwrite of a sequence file", result(pwrite(sfd, "abc", 3, 100)),
	      -ESPIPE);
	/* "42 words" and the newline make 2 + 1 + 5 + 1 = 9 bytes. */
	check("dprintf", dprintf(sfd, "%d %s\n", 42, "words"), 9);
	close(sfd);
	/* Access modes, as the kernel keeps them. */
	sfd = open(MEDIA_PROC_PATH, O_RDONLY);
	check("write on a read-only open", result(write(sfd, "x", 1)), -EBADF);
	close(sfd);
	sfd = open(MEDIA_PROC_PATH, O_WRONLY);
	check("read on a write-only open", result(read(sfd, again, 8)), -EBADF);
	close(sfd);
	check("pread of the device (no read operation)",
	      result(pread(copy, again, 8, 0)), -EINVAL);

	FILE *fp = fopen(MEDIA_PROC_PATH, "r");
	/* Both fgets calls use the same buffer, so the comparison sees the second line of the file. */
	check("fopen, fgets: the chip model line",
	      fp && fgets(line, sizeof(line), fp) &&
		      fgets(line, sizeof(line), fp) &&
		      strcmp(line, "HARDWARE VERSION : KX5300\n") == 0,
	      1);
	check("fileno of the stream holds the file",
	      fp && fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode), 1);
	check("fclose", fp ? fclose(fp) : -1, 0);
	fp = fopen(MEDIA_PROC_PATH, "w");
	check("fopen for writing, fputs, fclose",
	      fp && fputs("anything\n", fp) >= 0 && fclose(fp) == 0, 1);
	sfd = open(MEDIA_PROC_PATH, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	char big[300];
	memset(big, 'x', sizeof(big));
	check("write 255 bytes", result(write(sfd, big, 255)), 255);
	/* One byte over the longest accepted write is refused whole, not cut to 255. */
	check("write 256 bytes", result(write(sfd, big, 256)), -EIO);
	check("write from an unmapped address",
	      result(write(sfd, unmapped, 10)), -EFAULT);
	close(sfd);
	/* A stream's flush is the module's write, with its result. */
	fp = fopen(MEDIA_PROC_PATH, "w");
	/* The 300 bytes fit in the stream's buffer, so fwrite succeeds; the flush then passes them on
	   as a write above the 255 limit. */
	check("fopen, 300 bytes buffered", fp && fwrite(big, 1, 300, fp) == 300,
	      1);
	check("  fflush: refused", fp ? fflush(fp) : 0, EOF);
	check("  ferror", fp && ferror(fp), 1);
	check("  fclose of what is left", fp ? fclose(fp) : -1, 0);
	check("write on the device (no write operation)",
	      result(write(copy, "x", 1)), -EINVAL);
	check("O_CREAT|O_EXCL of the status file",
	      result(open(MEDIA_PROC_PATH, O_WRONLY | O_CREAT | O_EXCL, 0644)),
	      -EEXIST);

	int dev = open(MEDIA_DEVICE_PATH, O_RDWR);
	/* The stream now owns dev, so fclose below closes it and no separate close may follow. */
	fp = fdopen(dev, "r+");
	check("fdopen of the device: fileno is the descriptor",
	      fp && fileno(fp) == dev, 1);
	check("  getbind through it", query(fileno(fp), 0x100, 0, &peer), 0);
	check("  fclose closes the descriptor",
	      fclose(fp) == 0 && fcntl(dev, F_GETFD) == -1 && errno == EBADF,
	      1);

	check("close the dup", close(copy), 0);
	check("close it again", result(close(copy)), -EBADF);
	return failures ? 1 : 0;
}
