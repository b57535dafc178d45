/*
 * A daemon's ways with its descriptor table, beside the module's files:
 * the numbers are the program's, as under a kernel, whatever it closes,
 * reuses or opens in between.  Run it from a clean table (clean_fds).
 *
 *   daemon_client lowest      the first opens take 3 and 4
 *   daemon_client daemon      close 3..1023, open files and sockets of its
 *                             own, then use the module: its own untouched
 *   daemon_client closefrom   close_range(3, ~0) between two sessions
 *   daemon_client dup2_over   every socket it did not make replaced by a
 *                             pipe of its own, then a call
 *
 * Each check prints one line; any that fails makes the exit status 1.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <media_process.h>

#include "client_checks.h"

#define DEVICE "/dev/media_process"
#define STATUS "/proc/driver/media_process"

/* The descriptors the program made itself, with their identities. */
#define OWN_MAX 64
static int own[OWN_MAX];
static ino_t own_ino[OWN_MAX];
static int owned;

static void keep(int fd)
{
	struct stat st;
	if (fd >= 0 && owned < OWN_MAX && fstat(fd, &st) == 0) {
		own[owned] = fd;
		own_ino[owned++] = st.st_ino;
	}
}

/* How many of its own descriptors are not what it made, or have bytes
 * the program never sent waiting in them. */
static long own_disturbed(void)
{
	long bad = 0;
	for (int i = 0; i < owned; i++) {
		struct stat st;
		char c;
		if (fstat(own[i], &st) != 0 || st.st_ino != own_ino[i]) {
			bad++;
			continue;
		}
		if ((S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) &&
		    (fcntl(own[i], F_GETFL) & O_ACCMODE) != O_WRONLY) {
			int fl = fcntl(own[i], F_GETFL);
			fcntl(own[i], F_SETFL, fl | O_NONBLOCK);
			if (read(own[i], &c, 1) >= 0)
				bad++;
			fcntl(own[i], F_SETFL, fl);
		}
	}
	return bad;
}

/* A whole session: open, bind (once per run), the binding read back and
 * a read of the status file.  0, or the first call's -errno. */
static long session(int bind)
{
	int dev = open(DEVICE, O_RDWR);
	if (dev < 0)
		return -errno;
	long r = bind ? do_ioctl(dev, MEDIA_IOC_BIND, 0x100, 0x100) : 0;
	if (r == 0)
		r = peer_of(dev, 0x100) == 0x100 ? 0 : peer_of(dev, 0x100);
	if (r == 0) {
		int st = open(STATUS, O_RDONLY);
		char buf[256];
		r = st < 0 ? -errno : read(st, buf, sizeof(buf)) > 0 ? 0 : -EIO;
		if (st >= 0)
			close(st);
	}
	close(dev);
	return r;
}

static void lowest(void)
{
	int a = open(STATUS, O_RDONLY);
	int b = open(DEVICE, O_RDWR);
	check("the first open's descriptor", a, 3);
	check("the second open's descriptor", b, 4);
	char buf[64];
	check("a read of the status file at 3", read(a, buf, sizeof(buf)) > 0,
	      1);
	check("getbind at 4", peer_of(b, 0x100) >= 0, 1);
}

static void daemon_like(void)
{
	check("a session before", session(1), 0);
	for (int fd = 3; fd < 1024; fd++)
		close(fd);
	for (int i = 0; i < 6; i++) {
		int p[2], sv[2];
		if (pipe(p) == 0) {
			keep(p[0]);
			keep(p[1]);
		}
		if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0) {
			keep(sv[0]);
			keep(sv[1]);
		}
		keep(open("/dev/null", O_RDONLY));
	}
	check("a session after closing 3..1023", session(0), 0);
	check("a second session", session(0), 0);
	check("its own descriptors disturbed", own_disturbed(), 0);
}

static void closefrom_between(void)
{
	check("a session before", session(1), 0);
	check("close_range(3, ~0)",
	      result(syscall(SYS_close_range, 3u, ~0u, 0u)), 0);
	int p[2];
	if (pipe(p) == 0) {
		keep(p[0]);
		keep(p[1]);
	}
	check("a session after", session(0), 0);
	check("its own descriptors disturbed", own_disturbed(), 0);
}

static void dup2_over(void)
{
	check("a session before", session(1), 0);
	int dev = open(DEVICE, O_RDWR);
	check("getbind", peer_of(dev, 0x100), 0x100);
	int p[2];
	if (pipe(p) != 0)
		return;
	keep(p[0]);
	/* Every socket the program did not make but its device: the
	 * program does not know them, and takes their numbers. */
	struct stat dst;
	fstat(dev, &dst);
	long replaced = 0;
	DIR *d = opendir("/proc/self/fd");
	struct dirent *e;
	while (d && (e = readdir(d))) {
		int fd = atoi(e->d_name);
		struct stat st;
		if (fd <= 2 || fd == dirfd(d) || fd == dev || fd == p[0] ||
		    fd == p[1] || fstat(fd, &st) != 0 ||
		    !S_ISSOCK(st.st_mode) || st.st_ino == dst.st_ino)
			continue;
		if (dup2(p[1], fd) == fd) {
			keep(fd);
			replaced++;
		}
	}
	if (d)
		closedir(d);
	check("sockets replaced, at least one", replaced > 0, 1);
	check("getbind after", peer_of(dev, 0x100), 0x100);
	check("a session after", session(0), 0);
	check("its own descriptors disturbed", own_disturbed(), 0);
}

int main(int argc, char **argv)
{
	const char *what = argc > 1 ? argv[1] : "";
	if (!strcmp(what, "lowest"))
		lowest();
	else if (!strcmp(what, "daemon"))
		daemon_like();
	else if (!strcmp(what, "closefrom"))
		closefrom_between();
	else if (!strcmp(what, "dup2_over"))
		dup2_over();
	else {
		fprintf(stderr, "usage: daemon_client lowest|daemon|closefrom|"
				"dup2_over\n");
		return 2;
	}
	return failures != 0;
}
