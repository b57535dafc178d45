/* The programs' memory maps: the driver's mmap for them, and the end of
 * their areas when they unmap them or end. */
#include "machine_maps.h"

#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <thread>

#include "platform/errno_kept.h"
#include "platform/kernel/arena.h"
#include "platform/kernel/files.h"
#include "platform/kernel/memory_maps.h"
#include "platform/thread_safety.h"

namespace machine_maps
{

namespace
{

/* The processes with areas, each by the descriptor that says it has
 * ended; one thread waits on them all. */
struct watch_state {
	kx::host_mutex lock;
	int epoll_fd GUARDED_BY(lock) = -1;
	std::map<long, int> pidfds GUARDED_BY(lock);
	/* The process ids whose areas are counted by pid. */
	std::map<long, size_t> pids GUARDED_BY(lock);
};

watch_state &watches()
{
	static watch_state *w = new watch_state(); /* ends with the machine */
	return *w;
}

int open_pidfd(long pid)
{
#ifdef SYS_pidfd_open
	return (int)syscall(SYS_pidfd_open, (pid_t)pid, 0);
#else
	(void)pid;
	errno = ENOSYS;
	return -1;
#endif
}

void wait_for_ends(int epoll_fd)
{
	for (;;) {
		struct epoll_event e;
		int n = epoll_wait(epoll_fd, &e, 1, -1);
		if (n != 1)
			continue;
		long pid = (long)e.data.u64;
		{
			watch_state &w = watches();
			kx::host_lock hold(w.lock);
			auto it = w.pidfds.find(pid);
			if (it != w.pidfds.end()) {
				epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->second,
					  nullptr);
				close(it->second);
				w.pidfds.erase(it);
			}
			w.pids.erase(pid);
		}
		/* As the kernel's exit unmaps what the process had. */
		kx::unmap_owner(pid);
	}
}

/* The process's end is to close its areas: watched from now on. */
void watch(long pid)
{
	watch_state &w = watches();
	kx::host_lock hold(w.lock);
	w.pids[pid]++;
	if (w.pidfds.count(pid))
		return;
	if (w.epoll_fd < 0) {
		w.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
		if (w.epoll_fd < 0)
			return;
		std::thread(wait_for_ends, w.epoll_fd).detach();
	}
	int fd = open_pidfd(pid);
	if (fd < 0)
		return; /* (no pidfd: its areas last until it unmaps them) */
	struct epoll_event e = {};
	e.events = EPOLLIN;
	e.data.u64 = (uint64_t)pid;
	if (epoll_ctl(w.epoll_fd, EPOLL_CTL_ADD, fd, &e) != 0) {
		close(fd);
		return;
	}
	w.pidfds[pid] = fd;
}

} /* namespace */

int map(int kit_fd, int open_flags, long pid, const wire::mmap_request &rq,
	std::vector<wire::mmap_piece> *pieces, int *memory_fd)
{
	kx::errno_kept kept;
	*memory_fd = -1;
	int type = rq.flags & MAP_TYPE;
	if (type != MAP_SHARED && type != MAP_PRIVATE
#ifdef MAP_SHARED_VALIDATE
	    && type != MAP_SHARED_VALIDATE
#endif
	)
		return -EINVAL;
	bool shared = type != MAP_PRIVATE;
	kx::map_request r = { (unsigned long)rq.addr,
			      (unsigned long)rq.length,
			      (unsigned long)rq.pgoff,
			      (rq.prot & PROT_WRITE) != 0,
			      (rq.prot & PROT_EXEC) != 0,
			      shared,
			      false,
			      pid };
	if (rq.addr != r.start || rq.length != r.length || rq.pgoff != r.pgoff)
		return -EOVERFLOW; /* past what this machine's words hold */
	std::vector<kx::area_piece> got;
	unsigned long pfn;
	int ret = kx::sys_mmap(kit_fd, r, &got, &pfn);
	if (ret != 0)
		return ret;
	/* Whatever the driver mapped must be memory the program can share;
	 * the answer must fit in one packet. */
	const size_t most = (wire::max_packet - sizeof(wire::mmap_reply)) /
			    sizeof(wire::mmap_piece);
	for (const kx::area_piece &p : got)
		if (p.offset < 0)
			ret = -ENXIO;
	if (ret == 0 && got.size() > most)
		ret = -ENOMEM;
	/* A shared mapping writes the machine's memory only when the file
	 * may be written: mprotect then finds what the kernel's finds. */
	bool writable = shared && (open_flags & O_ACCMODE) != O_RDONLY;
	*memory_fd = kx::arena_fd(writable);
	if (ret == 0 && *memory_fd < 0)
		ret = -ENOMEM;
	if (ret != 0) {
		kx::unmap_areas(pid, r.start, r.length);
		return ret;
	}
	for (const kx::area_piece &p : got)
		pieces->push_back({ p.addr, p.len, p.offset });
	watch(pid);
	return 0;
}

void unmapped(long pid, uint64_t addr, uint64_t length)
{
	if ((unsigned long)addr != addr || (unsigned long)length != length)
		return;
	kx::unmap_areas(pid, (unsigned long)addr, (unsigned long)length);
}

void forked(long parent, long child)
{
	if (kx::copy_areas(parent, child) > 0)
		watch(child);
}

size_t areas()
{
	watch_state &w = watches();
	std::map<long, size_t> pids;
	{
		kx::host_lock hold(w.lock);
		pids = w.pids;
	}
	size_t n = 0;
	for (const auto &p : pids)
		n += kx::area_count(p.first);
	return n;
}

} /* namespace machine_maps */
