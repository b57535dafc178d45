/* The machine's open files: their descriptors, content and release. */
#include "machine_files.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media_host.h"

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

/* No more content goes into the descriptor: a named pipe's reader finds
 * the end once it has read what is there. */
void end_feed_locked(open_file &f) REQUIRES(f.lock)
{
	if (f.how == FIFO_READER) {
		if (f.feed_fd >= 0)
			close(f.feed_fd);
		f.feed_fd = -1;
	} else if (!f.feed_shut) {
		shutdown(f.feed_fd, SHUT_WR);
		f.feed_shut = true;
	}
}

bool feeding_locked(open_file &f) REQUIRES(f.lock)
{
	return f.feed_fd >= 0 && !f.feed_shut;
}

/* Puts content into the descriptor as far as it takes it, making more
 * from the module when what was made is in. */
void feed_locked(open_file &f) REQUIRES(f.lock)
{
	while (feeding_locked(f)) {
		if (f.content_at < f.content.size()) {
			const char *p = f.content.data() + f.content_at;
			size_t len = f.content.size() - f.content_at;
			ssize_t n = f.how == STREAM_BOTH
					    ? send(f.feed_fd, p, len,
						   MSG_DONTWAIT | MSG_NOSIGNAL)
					    : write(f.feed_fd, p, len);
			if (n > 0) {
				f.content_at += (size_t)n;
				continue;
			}
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0 && errno == EAGAIN)
				return; /* full: the reader drains it */
			/* No reader left: nothing more goes in. */
			f.content.clear();
			f.content_at = 0;
			f.content_end = true;
		}
		if (f.content_end) {
			end_feed_locked(f);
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

/* The machine's ends of the file's descriptors, closed. */
void close_ends(open_file &f)
{
	kx::host_lock hold(f.lock);
	bool feed_is_end = false;
	for (int fd : f.ends) {
		feed_is_end |= fd == f.feed_fd;
		close(fd);
	}
	f.ends.clear();
	if (f.feed_fd >= 0 && !feed_is_end)
		close(f.feed_fd);
	f.feed_fd = -1;
	if (f.fifo_fd >= 0)
		close(f.fifo_fd);
	f.fifo_fd = -1;
}

void set_nonblocking(int fd, bool on)
{
	int fl = fcntl(fd, F_GETFL);
	if (fl >= 0)
		fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
}

/* The writes that reached the file's descriptor go to the module, each
 * as one write, in order.  False when the descriptor's writers are all
 * gone: the ends are closed then, and the caller releases the file. */
bool take_writes_locked(open_file &f) REQUIRES(f.lock)
{
	if (f.how == FIFO_READER)
		return true;
	char buf[65536];
	for (size_t i = 0; i < f.ends.size();) {
		int fd = f.ends[i];
		bool closed = false;
		for (;;) {
			ssize_t n = f.how == STREAM_BOTH
					    ? recv(fd, buf, sizeof(buf),
						   MSG_DONTWAIT)
					    : read(fd, buf, sizeof(buf));
			if (n > 0) {
				/* What the process's write returned cannot
				 * be changed now: the module says what it
				 * says in its log, as for any write. */
				host_write(f.kit_fd, buf, (unsigned long)n);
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
		if (fd == f.feed_fd)
			f.feed_fd = -1;
		close(fd);
		f.ends.erase(f.ends.begin() + (long)i);
	}
	if (!f.ends.empty())
		return true;
	f.gone = true;
	return false;
}

} /* namespace */

open_file::open_file(int fd, unsigned n, int fl, enum transport t)
    : kit_fd(fd), node(n), flags(fl), how(t)
{
	alive++;
}

open_file::~open_file()
{
	host_close(kit_fd);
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
		       uint32_t *discard, int *fresh)
{
	open_file &f = *file;
	*fresh = -1;
	int64_t to;
	{
		kx::host_lock hold(f.lock);
		to = seek_locked(f, offset, whence, unread, discard, fresh);
	}
	if (f.gone) {
		/* Its last descriptor closed while the seek ran. */
		release(file);
		return to;
	}
	if (*fresh < 0)
		return to;
	/* The new descriptor is the file's too. */
	struct stat st;
	if (fstat(*fresh, &st) != 0 ||
	    !table_->add_file((uint64_t)st.st_dev, (uint64_t)st.st_ino, f.node,
			      (uint32_t)(f.flags & O_ACCMODE))) {
		close(*fresh);
		*fresh = -1;
		return to;
	}
	kx::host_lock hold(lock_);
	std::pair<uint64_t, uint64_t> id = { (uint64_t)st.st_dev,
					     (uint64_t)st.st_ino };
	files_[id] = file;
	f.more_ids.push_back(id);
	return to;
}

int64_t registry::seek_locked(open_file &f, int64_t offset, int whence,
			      const std::function<bool(uint32_t *)> &unread,
			      uint32_t *discard, int *fresh)
{
	*discard = 0;
	if (f.how != FIFO_READER && !take_writes_locked(f) &&
	    f.how == STREAM_BOTH)
		return -EBADF; /* no descriptor left to seek */
	if (f.how == PACKET_WRITER)
		return host_lseek(f.kit_fd, offset, whence);

	/* Where the reader is: the content made, less what waits for it. */
	int64_t waiting = 0;
	if (f.how == FIFO_READER) {
		int n = 0;
		if (ioctl(f.fifo_fd, FIONREAD, &n) == 0)
			waiting = n;
	} else {
		uint32_t n = 0;
		if (!unread(&n))
			return -EIO;
		waiting = n;
	}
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
	f.content_end = false;
	if (f.how == FIFO_READER) {
		char scrap[4096];
		while (read(f.fifo_fd, scrap, sizeof(scrap)) > 0)
			;
		if (f.feed_fd < 0 && f.fifo_fd >= 0) {
			/* The pipe is opened for writing again through the
			 * machine's own read end. */
			char path[64];
			snprintf(path, sizeof(path), "/proc/self/fd/%d",
				 f.fifo_fd);
			f.feed_fd =
				open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
			if (f.feed_fd >= 0)
				watch_fd(f, f.feed_fd);
		}
	} else if (f.feed_fd >= 0 && !f.feed_shut) {
		*discard = (uint32_t)waiting;
	} else {
		/* A socket whose sending side was shut takes no more: the
		 * process gets a fresh one in its place, and the content
		 * goes there. */
		int sv[2];
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) ==
		    0) {
			set_nonblocking(sv[0], true);
			f.ends.push_back(sv[0]);
			f.feed_fd = sv[0];
			f.feed_shut = false;
			watch_fd(f, sv[0]);
			*fresh = sv[1];
		} else {
			f.content_end = true;
		}
	}
	feed_locked(f);
	return to;
}

bool registry::start(const std::string &dir, node_table::writer &table,
		     std::string &error)
{
	dir_ = dir;
	table_ = &table;
	inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
	struct epoll_event e = {};
	e.events = EPOLLIN;
	e.data.u64 = 0; /* the close watch */
	if (inotify_fd_ < 0 || epoll_fd_ < 0 ||
	    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, inotify_fd_, &e) != 0) {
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
		int n = epoll_wait(epoll_fd_, events, 64, -1);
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

/* Edge-triggered: each event is taken to the end (EAGAIN). */
void registry::watch_fd(open_file &f, int fd)
{
	struct epoll_event e = {};
	e.events = EPOLLET | (f.how == FIFO_READER     ? EPOLLOUT
			      : f.how == PACKET_WRITER ? EPOLLIN
						       : EPOLLIN | EPOLLOUT);
	e.data.u64 = f.id;
	epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e);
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
		if (f->how != FIFO_READER &&
		    (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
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
			ssize_t n = read(inotify_fd_, buf, sizeof(buf));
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

int registry::make_fifo(open_file &f, int flags)
{
	std::string path = dir_ + "/pipe." + std::to_string(fifos_++);
	unlink(path.c_str());
	if (mkfifo(path.c_str(), 0600) != 0)
		return -errno;
	int client = -1, err = 0;
	f.fifo_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	{
		kx::host_lock hold(f.lock);
		f.feed_fd =
			open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		if (f.fifo_fd < 0 || f.feed_fd < 0)
			err = -errno;
	}
	if (!err) {
		/* A writer is there: this open does not wait. */
		client = open(path.c_str(),
			      O_RDONLY | O_CLOEXEC | (flags & O_NONBLOCK));
		f.watch = inotify_add_watch(inotify_fd_, path.c_str(),
					    IN_CLOSE_NOWRITE);
		if (client < 0 || f.watch < 0)
			err = -errno;
	}
	unlink(path.c_str());
	if (err && client >= 0)
		close(client);
	return err ? err : client;
}

int registry::attach(int kit_fd, unsigned node, int flags)
{
	int access = flags & O_ACCMODE;
	enum transport how = access == O_RDONLY	  ? FIFO_READER
			     : access == O_WRONLY ? PACKET_WRITER
						  : STREAM_BOTH;
	auto f = std::make_shared<open_file>(kit_fd, node, flags, how);
	int client = -1;
	if (how == FIFO_READER) {
		client = make_fifo(*f, flags);
	} else if (how == PACKET_WRITER) {
		int p[2];
		if (pipe2(p, O_DIRECT | O_CLOEXEC) != 0) {
			client = -errno;
		} else {
			set_nonblocking(p[0], true);
			set_nonblocking(p[1], flags & O_NONBLOCK);
			kx::host_lock hold(f->lock);
			f->ends.push_back(p[0]);
			client = p[1];
		}
	} else {
		int sv[2];
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) !=
		    0) {
			client = -errno;
		} else {
			set_nonblocking(sv[0], true);
			set_nonblocking(sv[1], flags & O_NONBLOCK);
			kx::host_lock hold(f->lock);
			f->ends.push_back(sv[0]);
			f->feed_fd = sv[0];
			client = sv[1];
		}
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
		if (f->watch >= 0)
			inotify_rm_watch(inotify_fd_, f->watch);
		close_ends(*f);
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
	/* Made at open, before the open returns. */
	feed_locked(*f);
	int end = f->how == FIFO_READER ? f->feed_fd : f->ends.front();
	if (end >= 0)
		watch_fd(*f, end);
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
	std::vector<std::pair<uint64_t, uint64_t>> ids;
	{
		kx::host_lock hold(lock_);
		if (!by_id_.erase(f->id))
			return; /* released already */
		ids = f->more_ids;
		ids.push_back({ f->dev, f->ino });
		for (auto &id : ids)
			files_.erase(id);
		if (f->watch >= 0)
			watches_.erase(f->watch);
	}
	for (auto &id : ids)
		table_->remove_file(id.first, id.second);
	if (f->watch >= 0)
		inotify_rm_watch(inotify_fd_, f->watch);
	close_ends(*f);
	/* The module's release runs when the last call on the file ends
	 * and drops its reference. */
}

} /* namespace machine_files */
