/*
 * waiting_client CASE: a program's calls that sleep in a driver, against
 * the chip example's /dev/example_chip under media_process_run (its
 * device, model and module declared by the machine's setup).  A read
 * sleeps until a frame is done; the block takes 5 ms of the machine's
 * clock for one.  Exit status 0 when every check holds; each failure is
 * said on standard error.
 *
 *   frame      a read made before any frame is queued waits for the
 *              frame queued after it, while the program's other thread
 *              goes on with its own calls
 *   eintr      a signal whose handler has no SA_RESTART breaks the
 *              read: EINTR, the handler run once
 *   restart    with SA_RESTART the same read goes on after the handler
 *              and gets the frame queued after it
 *   process    a signal sent to the process, which has another thread
 *              that takes it: the kernel gives it to the main thread,
 *              waiting in the read, whose read it breaks
 *   nonblock   O_NONBLOCK at open, by fcntl and by FIONBIO: EAGAIN with
 *              nothing done, the frame once it is done
 *   killed     a second program that waits in the read goes on waiting
 *              while this one calls; killed (SIGKILL), its file is
 *              released
 *   programs   a second program's read gets the frame this one queues
 *   many       more readers wait at once than the machine runs calls
 *              (64): its calls still go on, and a signal ends each wait
 *   queue      once another file of the device is open (a joined
 *              simulator's, waiting in its read), opens the control
 *              device, which takes the machine's session, and queues
 *              frame 3
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "example_chip.h"

#define DEVICE "/dev/example_chip"

static int failures;

#define CHECK(cond, ...)                                                \
	do {                                                            \
		if (!(cond)) {                                          \
			fprintf(stderr, "%s:%d: ", __FILE__, __LINE__); \
			fprintf(stderr, __VA_ARGS__);                   \
			fprintf(stderr, "\n");                          \
			failures++;                                     \
		}                                                       \
	} while (0)

static double now_s(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_briefly(void)
{
	struct timespec t = { 0, 1000000 };
	nanosleep(&t, NULL);
}

/* Whether thread tid of process pid sits in the system call the
 * library's wait for the machine's answer makes. */
static int waiting_in_call(pid_t pid, pid_t tid)
{
	char path[64], line[128];
	snprintf(path, sizeof(path), "/proc/%d/task/%d/syscall", (int)pid,
		 (int)tid);
	FILE *f = fopen(path, "r");
	if (!f)
		return 0;
	long nr = -1;
	if (fgets(line, sizeof(line), f))
		nr = strtol(line, NULL, 10);
	fclose(f);
#ifdef SYS_poll
	if (nr == SYS_poll)
		return 1;
#endif
	return nr == SYS_ppoll;
}

/* Until the thread waits in its call: 0, or -1 after 20 s. */
static int until_waiting(pid_t pid, pid_t tid)
{
	double until = now_s() + 20;
	while (!waiting_in_call(pid, tid)) {
		if (now_s() > until)
			return -1;
		pause_briefly();
	}
	return 0;
}

static int open_device(int flags)
{
	int fd = open(DEVICE, flags);
	if (fd < 0)
		fprintf(stderr, "open " DEVICE ": %s\n", strerror(errno));
	return fd;
}

static int queue(int fd, unsigned seq)
{
	struct exchip_job job = { seq, 1000 };
	int r = ioctl(fd, EXCHIP_IOC_QUEUE, &job);
	CHECK(r == 0, "queue %u: %s", seq, strerror(errno));
	return r;
}

static struct exchip_stats stats(int fd)
{
	struct exchip_stats s;
	memset(&s, 0xff, sizeof(s));
	CHECK(ioctl(fd, EXCHIP_IOC_STATS, &s) == 0, "stats: %s",
	      strerror(errno));
	return s;
}

/* ---- A reader thread ---- */

struct reader {
	int fd;
	pthread_t thread;
	atomic_int tid;
	atomic_int reading; /* its next wait is the read's */
	atomic_int done;
	ssize_t got;
	int err;
	struct exchip_frame frame;
};

/* A call first, which makes the thread's connection to the machine: the
 * join's own wait for the machine is not the read's. */
static void connect_thread(int fd)
{
	struct exchip_stats s;
	ioctl(fd, EXCHIP_IOC_STATS, &s);
}

static void *read_one(void *arg)
{
	struct reader *r = arg;
	atomic_store(&r->tid, (int)syscall(SYS_gettid));
	connect_thread(r->fd);
	atomic_store(&r->reading, 1);
	r->got = read(r->fd, &r->frame, sizeof(r->frame));
	r->err = errno;
	atomic_store(&r->done, 1);
	return NULL;
}

static int start_reader(struct reader *r, int fd)
{
	memset(r, 0, sizeof(*r));
	r->fd = fd;
	if (pthread_create(&r->thread, NULL, read_one, r) != 0)
		return -1;
	double until = now_s() + 20;
	while (!atomic_load(&r->reading) && now_s() < until)
		pause_briefly();
	if (until_waiting(getpid(), atomic_load(&r->tid)) != 0) {
		CHECK(0, "the reader never waited in its read");
		return -1;
	}
	return 0;
}

static atomic_int handled;

static void on_signal(int sig)
{
	(void)sig;
	atomic_fetch_add(&handled, 1);
}

static void handle(int sig, int flags)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sa.sa_flags = flags;
	sigemptyset(&sa.sa_mask);
	sigaction(sig, &sa, NULL);
}

static void expect_frame(const struct reader *r, unsigned seq)
{
	CHECK(r->got == (ssize_t)sizeof(r->frame), "read gave %zd (%s)", r->got,
	      strerror(r->err));
	CHECK(r->frame.seq == seq && r->frame.status == 0 &&
		      r->frame.length > 0,
	      "frame {%u, %d, %u}, want seq %u done", r->frame.seq,
	      r->frame.status, r->frame.length, seq);
}

/* ---- The cases ---- */

static int frame(void)
{
	int fd = open_device(O_RDWR);
	if (fd < 0)
		return 1;
	struct reader r;
	if (start_reader(&r, fd) != 0)
		return 1;
	/* The other thread's calls go on; nothing is queued, so the read
	 * cannot have returned. */
	for (int i = 0; i < 20; i++) {
		struct exchip_stats s = stats(fd);
		CHECK(s.frames == 0 && s.queued == 0, "frames %u queued %u",
		      s.frames, s.queued);
	}
	CHECK(!atomic_load(&r.done), "the read returned with no frame");
	queue(fd, 7);
	pthread_join(r.thread, NULL);
	expect_frame(&r, 7);
	CHECK(stats(fd).frames == 1, "not one frame done");
	close(fd);
	return failures != 0;
}

static int interrupted(int restart)
{
	int fd = open_device(O_RDWR);
	if (fd < 0)
		return 1;
	handle(SIGUSR1, restart ? SA_RESTART : 0);
	struct reader r;
	if (start_reader(&r, fd) != 0)
		return 1;
	pthread_kill(r.thread, SIGUSR1);
	if (!restart) {
		pthread_join(r.thread, NULL);
		CHECK(r.got == -1 && r.err == EINTR, "read gave %zd (%s)",
		      r.got, strerror(r.err));
		CHECK(atomic_load(&handled) == 1, "handler ran %d times",
		      atomic_load(&handled));
		/* The file goes on: a frame queued now is read. */
		queue(fd, 3);
		struct exchip_frame f;
		CHECK(read(fd, &f, sizeof(f)) == (ssize_t)sizeof(f) &&
			      f.seq == 3,
		      "the read after: %s", strerror(errno));
		close(fd);
		return failures != 0;
	}
	double until = now_s() + 20;
	while (!atomic_load(&handled) && now_s() < until)
		pause_briefly();
	CHECK(atomic_load(&handled) == 1, "handler ran %d times",
	      atomic_load(&handled));
	/* The call is made again, and waits again. */
	CHECK(until_waiting(getpid(), atomic_load(&r.tid)) == 0,
	      "the restarted read does not wait");
	CHECK(!atomic_load(&r.done), "the read returned: %zd (%s)", r.got,
	      strerror(r.err));
	queue(fd, 9);
	pthread_join(r.thread, NULL);
	expect_frame(&r, 9);
	close(fd);
	return failures != 0;
}

static atomic_int main_reading;

/* Sends SIGUSR1 to the process once its main thread waits in its read. */
static void *signal_process(void *arg)
{
	(void)arg;
	double until = now_s() + 20;
	while (!atomic_load(&main_reading) && now_s() < until)
		pause_briefly();
	if (until_waiting(getpid(), getpid()) == 0)
		kill(getpid(), SIGUSR1);
	else
		fprintf(stderr, "the main thread never waited in its read\n");
	return NULL;
}

static int process_signal(void)
{
	int fd = open_device(O_RDWR);
	if (fd < 0)
		return 1;
	handle(SIGUSR1, 0);
	pthread_t other;
	if (pthread_create(&other, NULL, signal_process, NULL) != 0)
		return 1;
	struct exchip_frame f;
	errno = 0;
	atomic_store(&main_reading, 1);
	ssize_t n = read(fd, &f, sizeof(f));
	int err = errno;
	pthread_join(other, NULL);
	CHECK(n == -1 && err == EINTR, "read gave %zd (%s)", n, strerror(err));
	CHECK(atomic_load(&handled) == 1, "handler ran %d times",
	      atomic_load(&handled));
	close(fd);
	return failures != 0;
}

/* A read now must say EAGAIN. */
static void expect_again(int fd, const char *how)
{
	struct exchip_frame f;
	errno = 0;
	ssize_t n = read(fd, &f, sizeof(f));
	CHECK(n == -1 && errno == EAGAIN, "%s: read gave %zd (%s)", how, n,
	      strerror(errno));
}

/* Until a frame is done: 0, or -1 after 20 s. */
static int until_done(int fd, unsigned frames)
{
	double until = now_s() + 20;
	while (stats(fd).frames < frames) {
		if (now_s() > until)
			return -1;
		pause_briefly();
	}
	return 0;
}

static int nonblock(void)
{
	int fd = open_device(O_RDWR | O_NONBLOCK);
	if (fd < 0)
		return 1;
	expect_again(fd, "O_NONBLOCK at open");
	CHECK(fcntl(fd, F_GETFL) & O_NONBLOCK, "F_GETFL lost O_NONBLOCK");
	queue(fd, 1);
	CHECK(until_done(fd, 1) == 0, "the frame was never done");
	struct exchip_frame f;
	CHECK(read(fd, &f, sizeof(f)) == (ssize_t)sizeof(f) && f.seq == 1,
	      "non-blocking read of a frame done: %s", strerror(errno));

	/* Cleared by fcntl: the read waits for the next frame. */
	int fl = fcntl(fd, F_GETFL);
	CHECK(fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0, "F_SETFL: %s",
	      strerror(errno));
	CHECK(!(fcntl(fd, F_GETFL) & O_NONBLOCK), "O_NONBLOCK still set");
	struct reader r;
	if (start_reader(&r, fd) != 0)
		return 1;
	queue(fd, 2);
	pthread_join(r.thread, NULL);
	expect_frame(&r, 2);

	/* Set again by fcntl, then cleared and set by FIONBIO. */
	CHECK(fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0, "F_SETFL: %s",
	      strerror(errno));
	expect_again(fd, "fcntl(F_SETFL, O_NONBLOCK)");
	int off = 0, on = 1;
	CHECK(ioctl(fd, FIONBIO, &off) == 0, "FIONBIO: %s", strerror(errno));
	if (start_reader(&r, fd) != 0)
		return 1;
	queue(fd, 4);
	pthread_join(r.thread, NULL);
	expect_frame(&r, 4);
	CHECK(ioctl(fd, FIONBIO, &on) == 0, "FIONBIO: %s", strerror(errno));
	expect_again(fd, "FIONBIO on");

	/* A second open of its own stays blocking: the flag is a file's. */
	int other = open_device(O_RDWR);
	if (other < 0)
		return 1;
	if (start_reader(&r, other) != 0)
		return 1;
	expect_again(fd, "the first file, while the second waits");
	queue(fd, 5);
	pthread_join(r.thread, NULL);
	expect_frame(&r, 5);
	close(other);
	close(fd);
	return failures != 0;
}

/* A second program: opens the device, reads one frame, and exits 0 when
 * it got frame seq.  Its parent has it once it waits in the read. */
static pid_t second_reader(unsigned seq)
{
	int ready[2];
	if (pipe(ready) != 0)
		return -1;
	pid_t child = fork();
	if (child < 0)
		return -1;
	if (child != 0) {
		char c = 0;
		close(ready[1]);
		ssize_t got = read(ready[0], &c, 1);
		close(ready[0]);
		if (got != 1 || until_waiting(child, child) != 0) {
			kill(child, SIGKILL);
			waitpid(child, NULL, 0);
			return -1;
		}
		return child;
	}
	close(ready[0]);
	int fd = open_device(O_RDONLY);
	if (fd >= 0)
		connect_thread(fd);
	if (write(ready[1], "r", 1) != 1)
		_exit(1);
	struct exchip_frame f;
	ssize_t n = fd < 0 ? -1 : read(fd, &f, sizeof(f));
	_exit(n == (ssize_t)sizeof(f) && f.seq == seq && f.status == 0 ? 0 : 1);
}

static int killed(void)
{
	int fd = open_device(O_RDWR);
	if (fd < 0)
		return 1;
	pid_t child = second_reader(0);
	if (child < 0) {
		CHECK(0, "the second program never waited in its read");
		return 1;
	}
	/* This program's calls go on while the other waits. */
	struct exchip_stats s = stats(fd);
	CHECK(s.files == 2, "files open %u, want 2", s.files);
	kill(child, SIGKILL);
	int st = 0;
	waitpid(child, &st, 0);
	CHECK(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL,
	      "the second program was not killed: %#x", st);
	/* Its wait ended, and its file was released at its last close. */
	double until = now_s() + 20;
	while (stats(fd).files != 1 && now_s() < until)
		pause_briefly();
	CHECK(stats(fd).files == 1, "files open %u after the kill, want 1",
	      stats(fd).files);
	close(fd);
	return failures != 0;
}

static int programs(void)
{
	int fd = open_device(O_RDWR);
	if (fd < 0)
		return 1;
	pid_t child = second_reader(11);
	if (child < 0) {
		CHECK(0, "the second program never waited in its read");
		return 1;
	}
	queue(fd, 11);
	int st = 0;
	waitpid(child, &st, 0);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0,
	      "the second program did not get the frame: %#x", st);
	close(fd);
	return failures != 0;
}

static int many(void)
{
	enum { readers = 80 };
	static struct reader r[readers];
	int fd = open_device(O_RDWR);
	if (fd < 0)
		return 1;
	handle(SIGUSR1, 0);
	for (int i = 0; i < readers; i++)
		if (start_reader(&r[i], fd) != 0)
			return 1;
	/* Every reader waits in the driver; the calls go on. */
	struct exchip_stats s = stats(fd);
	CHECK(s.files == 1 && s.frames == 0, "files %u frames %u", s.files,
	      s.frames);
	for (int i = 0; i < readers; i++) {
		CHECK(!atomic_load(&r[i].done), "reader %d returned", i);
		pthread_kill(r[i].thread, SIGUSR1);
		pthread_join(r[i].thread, NULL);
		CHECK(r[i].got == -1 && r[i].err == EINTR,
		      "reader %d: %zd (%s)", i, r[i].got, strerror(r[i].err));
	}
	CHECK(atomic_load(&handled) == readers, "handler ran %d times",
	      atomic_load(&handled));
	close(fd);
	return failures != 0;
}

static int queue_for_another(void)
{
	int fd = open_device(O_RDWR);
	if (fd < 0)
		return 1;
	double until = now_s() + 20;
	while (stats(fd).files < 2 && now_s() < until)
		pause_briefly();
	CHECK(stats(fd).files == 2, "no other file of the device open");
	int control = open("/dev/media_process", O_RDWR);
	CHECK(control >= 0, "open the control device: %s", strerror(errno));
	if (control >= 0)
		close(control);
	queue(fd, 3);
	close(fd);
	return failures != 0;
}

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: waiting_client CASE\n");
		return 2;
	}
	const char *c = argv[1];
	if (strcmp(c, "frame") == 0)
		return frame();
	if (strcmp(c, "eintr") == 0)
		return interrupted(0);
	if (strcmp(c, "restart") == 0)
		return interrupted(1);
	if (strcmp(c, "process") == 0)
		return process_signal();
	if (strcmp(c, "nonblock") == 0)
		return nonblock();
	if (strcmp(c, "killed") == 0)
		return killed();
	if (strcmp(c, "programs") == 0)
		return programs();
	if (strcmp(c, "many") == 0)
		return many();
	if (strcmp(c, "queue") == 0)
		return queue_for_another();
	fprintf(stderr, "waiting_client: no case %s\n", c);
	return 2;
}
