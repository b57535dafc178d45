/*
 * The calling process's open files: host_open and the calls on a
 * descriptor, each reaching the file's operation as the system call
 * would.
 *
 * Media software issues a call on its descriptor for every frame, so a
 * call takes no lock and changes no counter that other threads share.  It
 * finds its file in the descriptor table without the lock, announces the
 * file in its thread's call record and then checks that the descriptor
 * still holds it.  A close takes the file out of the table first and then
 * looks at every thread's record.  Fences between the two steps on each
 * side make sure that either the call sees the descriptor closed or the
 * close sees the call.  A file closed while calls on it run is released by
 * the last of them to end, as the last reference to a file is the last
 * close.
 */
#include <cstdint>
#include <cstring>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux/errno.h"
#include "media_host.h"
#include "platform/machine.h"

namespace kx
{

struct open_file {
	struct inode inode = {};
	struct file file = {};
	/* The file's operations the calls use, from its table, which does
	 * not change while the file is open. */
	long (*ioctl)(struct file *, unsigned int, unsigned long) = nullptr;
	ssize_t (*read)(struct file *, char __user *, size_t,
			loff_t *) = nullptr;
	ssize_t (*write)(struct file *, const char __user *, size_t,
			 loff_t *) = nullptr;
	bool opened = false;
	/* Calls inside calls keep the file by this count instead. */
	std::atomic<int> pins{ 0 };
	open_file *next_retired = nullptr;

	~open_file()
	{
		/* The last reference is the last close: release then. */
		const struct file_operations *fops = file.f_op;
		if (!opened)
			return;
		if (fops->release)
			fops->release(&inode, &file);
		module_put(fops->owner);
	}
};

namespace
{

/* One thread's call in progress on an open file.  A call inside a call (a
 * driver's entry may issue one) announces its file in the bridge slot
 * only until it holds the file by count. */
struct call_record {
	std::atomic<open_file *> file{ nullptr };
	std::atomic<open_file *> bridge{ nullptr };
	bool listed = false;
	call_record *prev = nullptr;
	call_record *next = nullptr;
};

thread_local call_record this_thread;

/* Every thread's record, for closes to look at.  Threads outlive machine
 * resets, so this is the process's, not the machine's; a thread's record
 * leaves the list when the thread ends. */
pthread_mutex_t records_lock = PTHREAD_MUTEX_INITIALIZER;
call_record *records;
pthread_key_t record_key;
pthread_once_t records_once = PTHREAD_ONCE_INIT;
/* The machine's files, once a first call has made the machine and when
 * the expedited barrier is there: what a call's quick path reads instead
 * of machine(), which may have to make it.  The machine never moves, so
 * this is never reset. */
std::atomic<struct files_state *> quick_files;
/* With the process's expedited memory barrier, a close makes every
 * running thread pass a full fence, and calls need only keep their own
 * order. */
bool expedited;

#if defined(__SANITIZE_THREAD__)
#define KX_FILES_EXPEDITED 0 /* the race detector sees real fences only */
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_FILES_EXPEDITED 0
#endif
#endif
#ifndef KX_FILES_EXPEDITED
#define KX_FILES_EXPEDITED 1
#endif

void forget_record(void *p)
{
	call_record *r = (call_record *)p;
	pthread_mutex_lock(&records_lock);
	if (r->prev)
		r->prev->next = r->next;
	else
		records = r->next;
	if (r->next)
		r->next->prev = r->prev;
	pthread_mutex_unlock(&records_lock);
}

void start_records()
{
	pthread_key_create(&record_key, forget_record);
	expedited =
		KX_FILES_EXPEDITED &&
		syscall(SYS_membarrier,
			MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

__attribute__((noinline)) void enlist(call_record &r)
{
	pthread_once(&records_once, start_records);
	pthread_mutex_lock(&records_lock);
	r.next = records;
	if (records)
		records->prev = &r;
	records = &r;
	r.listed = true;
	pthread_mutex_unlock(&records_lock);
	pthread_setspecific(record_key, &r);
	/* The quick path leaves its fence to the close's barrier. */
	if (expedited)
		quick_files.store(&machine().files, std::memory_order_release);
}

inline call_record &own_record()
{
	call_record &r = this_thread;
	if (__builtin_expect(!r.listed, 0))
		enlist(r);
	return r;
}

/* The call's side: orders its announcement before its check. */
inline void call_fence()
{
	if (expedited)
		std::atomic_signal_fence(std::memory_order_seq_cst);
	else
		std::atomic_thread_fence(std::memory_order_seq_cst);
}

/* The close's side, for every running thread at once. */
void close_fence()
{
	pthread_once(&records_once, start_records);
	if (expedited)
		syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
	else
		std::atomic_thread_fence(std::memory_order_seq_cst);
}

inline std::atomic<open_file *> *fd_entry(struct files_state &fs, int fd)
{
	if ((unsigned)fd < fd_chunk_size)
		return &fs.first_fds[fd];
	if (fd < 0 || (unsigned)fd / fd_chunk_size >= fd_chunk_count)
		return nullptr;
	std::atomic<open_file *> *chunk =
		fs.fd_chunks[(unsigned)fd / fd_chunk_size].load(
			std::memory_order_acquire);
	return chunk ? &chunk[(unsigned)fd % fd_chunk_size] : nullptr;
}

/* Whether a call still runs on the file.  Records lock held. */
bool in_use(const open_file *of)
{
	for (call_record *r = records; r; r = r->next)
		if (r->file.load(std::memory_order_acquire) == of ||
		    r->bridge.load(std::memory_order_acquire) == of)
			return true;
	return of->pins.load(std::memory_order_seq_cst) > 0;
}

/* Releases every retired file that no call runs on any more. */
__attribute__((noinline)) void reap(struct files_state &fs)
{
	open_file *done = nullptr;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		pthread_mutex_lock(&records_lock);
		for (open_file **p = &fs.retired; *p;) {
			open_file *of = *p;
			if (in_use(of)) {
				p = &of->next_retired;
				continue;
			}
			*p = of->next_retired;
			of->next_retired = done;
			done = of;
			fs.retired_count.fetch_sub(1,
						   std::memory_order_relaxed);
		}
		pthread_mutex_unlock(&records_lock);
	}
	/* Releases run module code: outside the locks. */
	while (done) {
		open_file *next = done->next_retired;
		delete done;
		done = next;
	}
}

/* Files already out of the table (linked by next_retired): released now,
 * or by the last call that still runs on them. */
void retire(struct files_state &fs, open_file *list)
{
	if (!list)
		return;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		while (list) {
			open_file *next = list->next_retired;
			list->next_retired = fs.retired;
			fs.retired = list;
			fs.retired_count.fetch_add(1,
						   std::memory_order_relaxed);
			list = next;
		}
	}
	close_fence();
	reap(fs);
}

/* Takes every file out of the table.  Files lock held. */
open_file *take_all(struct files_state &fs)
{
	open_file *list = nullptr;
	for (auto &c : fs.fd_chunks) {
		std::atomic<open_file *> *chunk =
			c.load(std::memory_order_relaxed);
		if (!chunk)
			continue;
		for (unsigned i = 0; i < fd_chunk_size; i++) {
			open_file *of = chunk[i].exchange(
				nullptr, std::memory_order_relaxed);
			if (of) {
				of->next_retired = list;
				list = of;
			}
		}
	}
	return list;
}

/* Takes a call's announcement back and, as at the end of any call, looks
 * for closed files that no call runs on any more: a close may have seen
 * the announcement and left the release to this call. */
__attribute__((always_inline)) inline void
withdraw(std::atomic<open_file *> &slot, struct files_state &fs)
{
	slot.store(nullptr, std::memory_order_release);
	call_fence();
	if (fs.retired_count.load(std::memory_order_relaxed))
		reap(fs);
}

/* Announces in slot the file that entry holds and checks that entry still
 * holds it: the file, or null when entry holds none. */
inline open_file *announce(std::atomic<open_file *> &entry,
			   std::atomic<open_file *> &slot,
			   struct files_state &fs)
{
	for (;;) {
		open_file *of = entry.load(std::memory_order_acquire);
		if (!of)
			return nullptr;
		slot.store(of, std::memory_order_relaxed);
		call_fence();
		if (entry.load(std::memory_order_acquire) == of)
			return of;
		withdraw(slot, fs);
	}
}

/* A call inside a call: announced in the bridge slot until it holds the
 * file by count.  The file, or null when the descriptor holds none. */
__attribute__((noinline)) open_file *pin_inner(std::atomic<open_file *> &entry,
					       struct files_state &fs)
{
	open_file *of = announce(entry, this_thread.bridge, fs);

	if (of) {
		of->pins.fetch_add(1, std::memory_order_seq_cst);
		this_thread.bridge.store(nullptr, std::memory_order_release);
	}
	return of;
}

/* A call in progress on the file a descriptor holds, by the general path:
 * the file is not released while it lasts. */
class file_call
{
public:
	explicit file_call(int fd) : fs_(machine().files)
	{
		std::atomic<open_file *> *entry = fd_entry(fs_, fd);
		call_record &r = own_record();

		if (!entry)
			return;
		if (r.file.load(std::memory_order_relaxed)) {
			open_file *of = pin_inner(*entry, fs_);
			held_ = of ? (uintptr_t)of | pinned : 0;
			return;
		}
		held_ = (uintptr_t)announce(*entry, r.file, fs_);
	}

	~file_call()
	{
		if (!held_)
			return;
		if (!(held_ & pinned)) {
			withdraw(this_thread.file, fs_);
			return;
		}
		file()->pins.fetch_sub(1, std::memory_order_seq_cst);
		call_fence();
		if (fs_.retired_count.load(std::memory_order_relaxed))
			reap(fs_);
	}

	file_call(const file_call &) = delete;
	file_call &operator=(const file_call &) = delete;

	open_file *file() const { return (open_file *)(held_ & ~pinned); }

private:
	/* The file, and in its lowest bit whether it is held by count. */
	static const uintptr_t pinned = 1;
	struct files_state &fs_;
	uintptr_t held_ = 0;
};

/* The end of a call that quick_call_begin started: withdraw with only
 * the compiler's order, the close's barrier giving the processor's. */
__attribute__((always_inline)) inline void quick_call_end()
{
	struct files_state &fs = *quick_files.load(std::memory_order_relaxed);

	this_thread.file.store(nullptr, std::memory_order_release);
	std::atomic_signal_fence(std::memory_order_seq_cst);
	if (fs.retired_count.load(std::memory_order_relaxed))
		reap(fs);
}

/* The call every frame makes, with nothing before the file's operation
 * that could make a call of its own: the file the calling thread now has
 * announced, or null when the call needs the general path (the thread's
 * first call, a call inside a call, no file there, a close in between). */
__attribute__((always_inline)) inline open_file *quick_call_begin(int fd)
{
	struct files_state *fs = quick_files.load(std::memory_order_acquire);
	call_record &r = this_thread;

	if (!fs || !r.listed || r.file.load(std::memory_order_relaxed))
		return nullptr;
	std::atomic<open_file *> *entry = fd_entry(*fs, fd);
	if (!entry)
		return nullptr;
	open_file *of = entry->load(std::memory_order_acquire);
	if (!of)
		return nullptr;
	r.file.store(of, std::memory_order_relaxed);
	std::atomic_signal_fence(std::memory_order_seq_cst);
	if (__builtin_expect(entry->load(std::memory_order_acquire) == of, 1))
		return of;
	r.file.store(nullptr, std::memory_order_relaxed);
	quick_call_end();
	return nullptr;
}

/* What sits at a path: the file operations and, for proc, the entry.
 * Called with the files lock held. */
const struct file_operations *resolve(const char *path,
				      struct proc_dir_entry **pde)
{
	static const char dev[] = "/dev/";
	static const char proc[] = "/proc/";
	struct files_state &fs = machine().files;

	*pde = nullptr;
	if (strncmp(path, dev, sizeof(dev) - 1) == 0) {
		const char *name = path + sizeof(dev) - 1;
		for (struct miscdevice *m : fs.misc)
			if (strcmp(m->name, name) == 0)
				return m->fops;
		return nullptr;
	}
	if (strncmp(path, proc, sizeof(proc) - 1) == 0) {
		const char *name = path + sizeof(proc) - 1;
		for (auto &e : fs.proc) {
			if (strcmp(e->name, name) == 0 && e->proc_fops) {
				*pde = e.get();
				return e->proc_fops;
			}
		}
	}
	return nullptr;
}

/* The lowest free descriptor from 3, its chunk made if need be; -1 when
 * the table is full.  Called with the files lock held. */
int install(struct files_state &fs, open_file *of)
{
	for (unsigned c = 0; c < fd_chunk_count; c++) {
		std::atomic<open_file *> *chunk =
			fs.fd_chunks[c].load(std::memory_order_relaxed);
		if (!chunk) {
			chunk = new std::atomic<open_file *>[fd_chunk_size]();
			fs.fd_chunks[c].store(chunk, std::memory_order_release);
		}
		for (unsigned i = c ? 0 : 3; i < fd_chunk_size; i++) {
			if (chunk[i].load(std::memory_order_relaxed))
				continue;
			chunk[i].store(of, std::memory_order_release);
			return (int)(c * fd_chunk_size + i);
		}
	}
	return -1;
}

} /* namespace */

files_state::files_state()
{
	fd_chunks[0].store(first_fds, std::memory_order_relaxed);
}

/* Files still open when the program ends are released with it. */
files_state::~files_state()
{
	open_file *list;
	{
		std::lock_guard<std::mutex> hold(lock);
		list = take_all(*this);
	}
	retire(*this, list);
	for (unsigned c = 1; c < fd_chunk_count; c++)
		delete[] fd_chunks[c].load(std::memory_order_relaxed);
}

void reset_files()
{
	struct files_state &fs = machine().files;
	open_file *closing;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		closing = take_all(fs);
	}
	retire(fs, closing); /* releases run outside the lock */
	std::lock_guard<std::mutex> hold(fs.lock);
	if (!machine().module.loaded) {
		fs.misc.clear();
		fs.proc.clear();
		fs.proc_names.clear();
		fs.next_minor = 0;
	}
}

} /* namespace kx */

extern "C" int host_open(const char *path)
{
	if (!path)
		return -EFAULT;
	struct kx::files_state &fs = kx::machine().files;
	auto *of = new kx::open_file();
	const struct file_operations *fops;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		struct proc_dir_entry *pde;
		fops = kx::resolve(path, &pde);
		if (!fops) {
			delete of;
			return -ENOENT;
		}
		of->inode.i_pde = pde;
		of->inode.i_private = pde ? pde->data : nullptr;
		of->file.f_op = fops;
		of->file.f_inode = &of->inode;
		of->ioctl = fops->unlocked_ioctl;
		of->read = fops->read;
		of->write = fops->write;
		kx::module_get(fops->owner);
	}
	if (fops->open) {
		int err = fops->open(&of->inode, &of->file);
		if (err) {
			kx::module_put(fops->owner);
			delete of;
			return err;
		}
	}
	of->opened = true;
	int fd;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		fd = kx::install(fs, of);
	}
	if (fd < 0) {
		delete of; /* released at once: it was never handed out */
		return -EMFILE;
	}
	return fd;
}

extern "C" int host_close(int fd)
{
	struct kx::files_state &fs = kx::machine().files;
	kx::open_file *of;
	{
		std::lock_guard<std::mutex> hold(fs.lock);
		std::atomic<kx::open_file *> *entry = kx::fd_entry(fs, fd);
		of = entry ? entry->exchange(nullptr, std::memory_order_relaxed)
			   : nullptr;
		if (!of)
			return -EBADF;
	}
	of->next_retired = nullptr;
	kx::retire(fs, of);
	return 0;
}

namespace kx
{
namespace
{

/* A call by the general path: the thread's first, a call inside a call,
 * or one that met a close.  op runs on the file while it is held. */
template <typename Op>
__attribute__((noinline)) long general_call(int fd, Op op)
{
	file_call call(fd);
	open_file *of = call.file();
	return of ? op(of) : -EBADF;
}

/* Runs op on the file that a descriptor holds, as a system call would. */
template <typename Op>
__attribute__((always_inline)) inline long call_on(int fd, Op op)
{
	open_file *of = quick_call_begin(fd);
	if (__builtin_expect(!of, 0))
		return general_call(fd, op);
	long ret = op(of);
	quick_call_end();
	return ret;
}

} /* namespace */
} /* namespace kx */

extern "C" long host_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	return kx::call_on(fd, [=](kx::open_file *of) -> long {
		return of->ioctl ? of->ioctl(&of->file, cmd, arg) : -EINVAL;
	});
}

extern "C" long host_read(int fd, void *buf, unsigned long count)
{
	return kx::call_on(fd, [=](kx::open_file *of) -> long {
		return of->read ? of->read(&of->file, (char *)buf, count,
					   &of->file.f_pos)
				: -EINVAL;
	});
}

extern "C" long host_write(int fd, const void *buf, unsigned long count)
{
	return kx::call_on(fd, [=](kx::open_file *of) -> long {
		return of->write ? of->write(&of->file, (const char *)buf,
					     count, &of->file.f_pos)
				 : -EINVAL;
	});
}
