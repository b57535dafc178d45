/* The machine's open files: their descriptors, content and release. */
#include "machine_files.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media_host.h"
#include "platform/kernel/oops.h"
#include "poll_watches.h"

namespace machine_files
{

namespace
{

/* The module's reads that make content, and the writes taken from a
 * descriptor, go in pieces of this size. */
const size_t piece = 16384;

/* Files made and not yet released; releases counts each release, which
 * released is told of, so that the machine's end waits for the last. */
std::atomic<size_t> alive{ 0 };
kx::host_mutex release_lock;
std::condition_variable released;
std::atomic<uint64_t> releases{ 0 };

/* Puts content into the descriptor as far as it takes it, making more
 * from the module when what was made is in. */
void feed_locked(open_file &f) REQUIRES(f.lock)
{
	while (!f.paused && f.how->feeding()) {
		if (f.content_at < f.content.size()) {
			long n = f.how->feed(f.content.data() + f.content_at,
					     f.content.size() - f.content_at);
			if (n > 0) {
				f.content_at += (size_t)n;
				continue;
			}
			if (n == 0)
				return; /* full: the reader drains it */
			/* No reader left: nothing more goes in. */
			f.content.clear();
			f.content_at = 0;
			f.content_end = true;
		}
		if (f.content_end) {
			f.how->end_feed();
			return;
		}
		char buf[piece];
		long n = host_read(f.kit_fd, buf, sizeof(buf));
		f.content_at = 0;
		if (n > 0) {
			f.content.assign(buf, (size_t)n);
			f.made_to += n;
		} else {
			/* The end, or a read the module refuses: the reader
			 * finds the end, and a read of the process's that
			 * finds it gets the module's error. */
			f.content.clear();
			f.content_end = true;
			if (n < 0 && f.table)
				f.table->set_file_error(f.dev, f.ino,
							(int32_t)n);
		}
	}
}

/* The writes that reached the file's descriptor go to the module, each
 * as one write, in order.  False when the descriptor's writers are all
 * gone: the file is gone then, and the caller releases it. */
bool take_writes_locked(open_file &f) REQUIRES(f.lock)
{
	/* What the process's write returned cannot be changed now: the
	 * module says what it says in its log, as for any write. */
	if (f.how->take_writes([&](const char *p, size_t n) {
		    host_write(f.kit_fd, p, (unsigned long)n);
	    }))
		return true;
	f.gone = true;
	return false;
}

} /* namespace */

void set_nonblocking(int fd, bool on)
{
	int fl = fcntl(fd, F_GETFL);
	if (fl >= 0)
		fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

/* Edge-triggered: each event is taken to the end (EAGAIN). */
void watch_end(const transport_context &ctx, int fd, uint32_t events,
	       uint64_t id)
{
	struct epoll_event e = {};
	e.events = EPOLLET | events;
	e.data.u64 = id;
	epoll_ctl(ctx.epoll_fd, EPOLL_CTL_ADD, fd, &e);
}

bool take_from_ends(std::vector<int> &ends, int *feed,
		    const std::function<void(const char *, size_t)> &take)
{
	char buf[65536];
	for (size_t i = 0; i < ends.size();) {
		int fd = ends[i];
		bool closed = false;
		for (;;) {
			ssize_t n = read(fd, buf, sizeof(buf));
			if (n > 0) {
				take(buf, (size_t)n);
				continue;
			}
			if (n < 0 && errno == EINTR)
				continue;
			/* A socket closed with content unread in it is
			 * reset, not ended: closed as well. */
			closed = n == 0 || (n < 0 && errno == ECONNRESET);
			break;
		}
		if (!closed) {
			i++;
			continue;
		}
		/* Every descriptor of this end is closed. */
		if (fd == *feed)
			*feed = -1;
		close(fd);
		ends.erase(ends.begin() + (long)i);
	}
	return !ends.empty();
}

uint64_t process_start(int pid)
{
	char path[64], text[1024];
	snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof(text) - 1);
	if (fd >= 0)
		close(fd);
	if (n <= 0)
		return 0;
	text[n] = '\0';
	/* The 22nd field, counted after the name's closing parenthesis
	 * (the name may hold blanks and parentheses). */
	const char *at = strrchr(text, ')');
	unsigned long long start = 0;
	if (!at || sscanf(at + 1,
			  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u "
			  "%*u %*d %*d %*d %*d %*d %*d %llu",
			  &start) != 1)
		return 0;
	return start;
}

const sigset_t &thread_signal_mask()
{
	struct thread_mask {
		thread_mask() { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }
		sigset_t mask;
	};
	thread_local thread_mask m;
	return m.mask;
}

namespace
{

/* An oops in the release of by's file: by ends as a task the kernel
 * ends, killed by SIGSEGV without a core, if it still runs. */
void end_opener(const opener &by)
{
	if (by.pid <= 0 || by.start == 0 || process_start(by.pid) != by.start)
		return;
	struct rlimit none = { 0, 0 };
	prlimit(by.pid, RLIMIT_CORE, &none, nullptr);
	kill(by.pid, SIGSEGV);
}

/* The module's close of a file, in the name of the process that opened
 * it: false when it oopsed (whatever it held stays held). */
bool close_for(int kit_fd, const opener &by)
{
	sigjmp_buf resume;
	kx::oops_task task = {};
	task.pid = by.pid;
	memcpy(task.name, by.name, sizeof(task.name));
	task.resume = &resume;
	const sigset_t &mask = thread_signal_mask();
	if (sigsetjmp(resume, 0) != 0) {
		pthread_sigmask(SIG_SETMASK, &mask, nullptr);
		return false;
	}
	kx::oops_run_for(&task);
	host_close(kit_fd);
	kx::oops_run_for(nullptr);
	return true;
}

} /* namespace */

open_file::open_file(int fd, unsigned n, int fl, const opener &who)
    : kit_fd(fd), node(n), flags(fl), by(who)
{
	alive++;
}

open_file::~open_file()
{
	if (!close_for(kit_fd, by))
		end_opener(by);
	{
		kx::host_lock hold(release_lock);
		alive--;
		releases++;
	}
	released.notify_all();
}

void registry::take_writes(const std::shared_ptr<open_file> &f)
{
	{
		kx::host_lock hold(f->lock);
		take_writes_locked(*f);
	}
	if (f->gone)
		release(f);
}

int64_t registry::seek(const std::shared_ptr<open_file> &file, int64_t offset,
		       int whence,
		       const std::function<bool(uint32_t *)> &unread,
		       uint32_t *discard)
{
	open_file &f = *file;
	*discard = 0;
	kx::host_lock seeking(f.seek_lock);
	bool ask;
	{
		kx::host_lock hold(f.lock);
		ask = f.how->carries_content() && !f.reads_by_call &&
		      f.how->unread_by_process();
		f.paused = ask;
	}
	/* The process's answer, with the file's lock free: a process that
	 * never answers holds up only those that seek this file. */
	uint32_t waiting = 0;
	bool asked = !ask || unread(&waiting);
	int64_t to;
	{
		kx::host_lock hold(f.lock);
		f.paused = false;
		to = seek_locked(f, offset, whence, asked, waiting, discard);
	}
	if (f.gone)
		release(file); /* its last descriptor closed meanwhile */
	return to;
}

long registry::read_at_end(const std::shared_ptr<open_file> &f, void *buf,
			   unsigned long count)
{
	/* Without the file's lock: no content is made once reads are
	 * calls, and a read that oopses, or sleeps in its driver, holds
	 * nothing of the machine's. */
	if (!f->reads_by_call)
		return 0;
	return host_read(f->kit_fd, buf, count);
}

int64_t registry::seek_locked(open_file &f, int64_t offset, int whence,
			      bool asked, uint32_t unread, uint32_t *discard)
{
	bool open = take_writes_locked(f);
	/* The module's file keeps the position: no content waits. */
	if (!f.how->carries_content() || f.reads_by_call)
		return host_lseek(f.kit_fd, offset, whence);
	if (!open)
		return -EBADF; /* no descriptor left to seek */

	/* Where the reader is: the content made, less what waits for it. */
	int64_t waiting = 0;
	if (!f.how->pending(
		    [&](uint32_t *n) {
			    *n = unread;
			    return asked;
		    },
		    &waiting))
		return -EIO;
	int64_t at = f.made_to - (int64_t)(f.content.size() - f.content_at) -
		     waiting;
	if (whence == SEEK_CUR) {
		if (offset == 0)
			return at;
		offset += at;
		whence = SEEK_SET;
		if (offset < 0)
			return -EINVAL;
	}
	int64_t to = host_lseek(f.kit_fd, offset, whence);
	if (to < 0)
		return to;

	/* The content from the new place on. */
	if (f.table)
		f.table->set_file_error(f.dev, f.ino, 0);
	f.made_to = to;
	f.content.clear();
	f.content_at = 0;
	f.content_end = !f.how->restart(waiting, discard);
	f.reads_by_call = f.how->reads_by_call();
	feed_locked(f);
	return to;
}

bool registry::start(const std::string &dir, node_table::writer &table,
		     std::string &error)
{
	table_ = &table;
	ctx_.dir = dir;
	ctx_.fifos = &fifos_;
	ctx_.inotify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	ctx_.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
	struct epoll_event e = {};
	e.events = EPOLLIN;
	e.data.u64 = 0; /* the close watch */
	if (ctx_.inotify_fd < 0 || ctx_.epoll_fd < 0 ||
	    epoll_ctl(ctx_.epoll_fd, EPOLL_CTL_ADD, ctx_.inotify_fd, &e) != 0) {
		error = std::string("cannot watch files: ") + strerror(errno);
		return false;
	}
	std::thread(&registry::run_events, this).detach();
	return true;
}

/* The machine's one thread for the files' ends. */
void registry::run_events()
{
	struct epoll_event events[64];
	for (;;) {
		int n = epoll_wait(ctx_.epoll_fd, events, 64, -1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return;
		for (int i = 0; i < n; i++) {
			if (events[i].data.u64 == 0)
				take_closes();
			else
				on_event(events[i].data.u64, events[i].events);
		}
	}
}

void registry::on_event(uint64_t id, uint32_t events)
{
	std::shared_ptr<open_file> f;
	{
		kx::host_lock hold(lock_);
		auto it = by_id_.find(id);
		if (it == by_id_.end())
			return;
		f = it->second;
	}
	{
		kx::host_lock hold(f->lock);
		if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
			take_writes_locked(*f);
		if (events & (EPOLLOUT | EPOLLERR))
			feed_locked(*f);
	}
	if (f->gone)
		release(f);
}

/* Every close the watch has seen so far: the last close of a named
 * pipe's read end, in whatever process. */
void registry::take_closes()
{
	std::vector<std::shared_ptr<open_file>> closed;
	{
		kx::host_lock events(inotify_lock_);
		alignas(struct inotify_event) char buf[4096];
		for (;;) {
			ssize_t n = read(ctx_.inotify_fd, buf, sizeof(buf));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			for (char *p = buf; p < buf + n;) {
				auto *ev = reinterpret_cast<
					struct inotify_event *>(p);
				p += sizeof(*ev) + ev->len;
				if (!(ev->mask & IN_CLOSE_NOWRITE))
					continue;
				kx::host_lock hold(lock_);
				auto it = watches_.find(ev->wd);
				std::shared_ptr<open_file> f =
					it == watches_.end()
						? nullptr
						: it->second.lock();
				if (f) {
					f->gone = true;
					closed.push_back(f);
				}
			}
		}
	}
	for (std::shared_ptr<open_file> &f : closed)
		release(f);
}

void registry::quiesce()
{
	take_closes();
	std::vector<std::shared_ptr<open_file>> all;
	{
		kx::host_lock hold(lock_);
		for (auto &entry : by_id_)
			all.push_back(entry.second);
	}
	std::vector<std::weak_ptr<open_file>> gone;
	for (std::shared_ptr<open_file> &f : all) {
		{
			kx::host_lock hold(f->lock);
			take_writes_locked(*f);
		}
		if (f->gone) {
			release(f);
			gone.push_back(f);
		}
	}
	all.clear();
	/* Released when the last call on each ends: those found gone here,
	 * and those another thread released just before and still holds
	 * (every file that is no longer registered), so that their release
	 * reaches the log before the machine ends.  Files that processes
	 * still hold stay open. */
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	for (;;) {
		uint64_t seen = releases.load();
		bool left = false;
		for (std::weak_ptr<open_file> &f : gone)
			left |= !f.expired();
		size_t registered;
		{
			kx::host_lock hold(lock_);
			registered = by_id_.size();
		}
		auto now = std::chrono::steady_clock::now();
		if ((!left && alive.load() <= registered) || now >= until)
			return;
		kx::host_lock hold(release_lock);
		if (releases.load() == seen)
			hold.wait_for(released, until - now);
	}
}

int registry::attach(int kit_fd, unsigned node, int flags, const opener &by)
{
	int access = flags & O_ACCMODE;
	auto f = std::make_shared<open_file>(kit_fd, node, flags, by);
	int client;
	{
		kx::host_lock hold(f->lock);
		f->how = access == O_RDONLY   ? fifo_transport(ctx_)
			 : access == O_WRONLY ? packet_transport(ctx_)
					      : stream_transport(ctx_);
		client = f->how->make(flags);
		f->watch = f->how->close_watch();
	}
	struct stat st;
	if (client >= 0 && fstat(client, &st) != 0) {
		close(client);
		client = -errno;
	}
	if (client >= 0) {
		f->dev = (uint64_t)st.st_dev;
		f->ino = (uint64_t)st.st_ino;
		f->table = table_;
		if (!table_->add_file(f->dev, f->ino, node, (uint32_t)access)) {
			close(client);
			client = -ENFILE;
		}
	}
	if (client < 0) {
		kx::host_lock hold(f->lock);
		f->how->close_ends();
		return client; /* the file goes with f: kit_fd closed */
	}
	{
		kx::host_lock hold(lock_);
		f->id = next_id_++;
		files_[{ f->dev, f->ino }] = f;
		by_id_[f->id] = f;
		if (f->watch >= 0)
			watches_[f->watch] = f;
	}
	kx::host_lock hold(f->lock);
	/* A device's read is the driver's at the program's call, with its
	 * count: no content is made, and a read that reaches the descriptor
	 * itself finds its end.  A proc file's content is made at open,
	 * before the open returns. */
	struct host_stat hs;
	if (host_fstat(kit_fd, &hs) == 0 && (hs.mode & S_IFMT) == S_IFCHR) {
		f->content_end = true;
		f->reads_by_call = true;
	}
	feed_locked(*f);
	f->how->watch(f->id);
	return client;
}

std::shared_ptr<open_file> registry::find(uint64_t dev, uint64_t ino)
{
	kx::host_lock hold(lock_);
	auto it = files_.find({ dev, ino });
	return it == files_.end() ? nullptr : it->second;
}

size_t registry::count()
{
	return alive.load();
}

void registry::release(const std::shared_ptr<open_file> &f)
{
	{
		kx::host_lock hold(lock_);
		if (!by_id_.erase(f->id))
			return; /* released already */
		files_.erase({ f->dev, f->ino });
		if (f->watch >= 0)
			watches_.erase(f->watch);
	}
	table_->remove_file(f->dev, f->ino);
	{
		kx::host_lock hold(f->lock);
		f->how->close_ends();
	}
	/* Their references to the module's file would hold its release. */
	poll_watches::file_gone(*f);
	/* The module's release runs when the last call on the file ends
	 * and drops its reference. */
}

} /* namespace machine_files */
