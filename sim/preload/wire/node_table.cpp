/* The shared table: its layout, its readers and its writer. */
#include "node_table.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace node_table
{

namespace
{

const uint32_t table_magic = 0x6d70746bu;
const uint32_t table_version = 2;

enum machine_state : uint32_t { STATE_SERVING = 1, STATE_ENDED = 2 };
enum slot_state : uint32_t { SLOT_FREE = 0, SLOT_USED = 1, SLOT_GONE = 2 };

} /* namespace */

struct node_words {
	uint32_t used;
	uint32_t mode;
	uint32_t rdev_major, rdev_minor;
	uint32_t size_lo, size_hi;
	uint32_t ino_lo, ino_hi; /* the stand-in's */
	uint32_t time_lo, time_hi;
	uint32_t uid, gid;
	uint32_t path[path_bytes / 4];
};

struct file_words {
	uint32_t state;
	uint32_t node;
	uint32_t dev_lo, dev_hi, ino_lo, ino_hi;
	uint32_t access;
	uint32_t error; /* an int32_t */
};

/* One whole table: what a reader reads, and what the writer fills. */
struct copy_words {
	uint32_t nodes; /* slots below this may be used */
	uint32_t files; /* file slots used */
	/* A bit for each of two hashes of every node's last component. */
	uint32_t name_bits[2];
	node_words node[max_nodes];
	file_words file[file_slots];
};

struct layout {
	uint32_t magic, version;
	/* Names the copy that is whole: copy[generation & 1]. */
	uint32_t generation;
	uint32_t state;
	uint32_t standin_dev_lo, standin_dev_hi;
	uint32_t pad[2];
	copy_words copy[2];
};

void (*read_pause)() = nullptr;

namespace
{

uint32_t word(const uint32_t *p)
{
	return __atomic_load_n(p, __ATOMIC_RELAXED);
}

void put(uint32_t *p, uint32_t v)
{
	__atomic_store_n(p, v, __ATOMIC_RELAXED);
}

uint64_t word64(const uint32_t *lo, const uint32_t *hi)
{
	return (uint64_t)word(lo) | (uint64_t)word(hi) << 32;
}

void put64(uint32_t *lo, uint32_t *hi, uint64_t v)
{
	put(lo, (uint32_t)v);
	put(hi, (uint32_t)(v >> 32));
}

/* A record's words into the shared copy, each whole. */
template <typename Words> void put_words(Words *to, const Words &from)
{
	static_assert(sizeof(Words) % 4 == 0);
	uint32_t *t = reinterpret_cast<uint32_t *>(to);
	const uint32_t *f = reinterpret_cast<const uint32_t *>(&from);
	for (size_t i = 0; i < sizeof(Words) / 4; i++)
		put(&t[i], f[i]);
}

uint32_t name_hash(const char *name, size_t len)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < len; i++)
		h = (h ^ (unsigned char)name[i]) * 16777619u;
	return h;
}

unsigned file_hash(uint64_t dev, uint64_t ino)
{
	uint64_t h =
		(ino ^ (dev * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
	return (unsigned)(h >> 40) & (file_slots - 1);
}

/* The last component of a path, without trailing slashes. */
const char *last_component(const char *path, size_t *len)
{
	size_t end = strlen(path);
	while (end > 1 && path[end - 1] == '/')
		end--;
	size_t start = end;
	while (start > 0 && path[start - 1] != '/')
		start--;
	*len = end - start;
	return path + start;
}

/* fn's result from the copy the generation names, read again when the
 * generation moved while it read (the writer may have begun to fill that
 * copy).  A writer that stopped leaves the generation where it was: the
 * copy it names is whole, and is read at once. */
template <typename Fn> int consistent(const layout *t, Fn fn)
{
	for (;;) {
		uint32_t g = __atomic_load_n(&t->generation, __ATOMIC_ACQUIRE);
		int r = fn(t->copy[g & 1]);
		std::atomic_thread_fence(std::memory_order_acquire);
		if (word(&t->generation) == g)
			return r;
	}
}

void read_path(const node_words &n, char *out)
{
	for (unsigned i = 0; i < path_bytes / 4; i++) {
		uint32_t w = word(&n.path[i]);
		memcpy(out + i * 4, &w, 4);
	}
	out[path_bytes - 1] = '\0';
}

void read_node(const layout *t, const node_words &n, node_info *out)
{
	read_path(n, out->path);
	if (read_pause)
		read_pause();
	out->mode = word(&n.mode);
	out->rdev_major = word(&n.rdev_major);
	out->rdev_minor = word(&n.rdev_minor);
	out->size = word64(&n.size_lo, &n.size_hi);
	out->ino = word64(&n.ino_lo, &n.ino_hi);
	out->dev = word64(&t->standin_dev_lo, &t->standin_dev_hi);
	out->uid = word(&n.uid);
	out->gid = word(&n.gid);
	out->time = (int64_t)word64(&n.time_lo, &n.time_hi);
}

unsigned used_slots(const copy_words &c)
{
	unsigned n = word(&c.nodes);
	return n < max_nodes ? n : max_nodes;
}

/* The copy the generation names, for the quick tests that read one word
 * and need no agreement between words. */
const copy_words &current(const layout *t)
{
	return t->copy[__atomic_load_n(&t->generation, __ATOMIC_ACQUIRE) & 1];
}

} /* namespace */

/* ---- Readers ----------------------------------------------------------- */

bool reader::attach(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st;
	void *p = MAP_FAILED;
	if (fstat(fd, &st) == 0 && (size_t)st.st_size >= sizeof(layout))
		p = mmap(nullptr, sizeof(layout), PROT_READ, MAP_SHARED, fd, 0);
	close(fd);
	if (p == MAP_FAILED)
		return false;
	const layout *t = static_cast<const layout *>(p);
	if (word(&t->magic) != table_magic ||
	    word(&t->version) != table_version) {
		munmap(p, sizeof(layout));
		return false;
	}
	t_ = t;
	return true;
}

bool reader::serving() const
{
	return t_ && word(&t_->state) == STATE_SERVING;
}

bool reader::has_nodes() const
{
	return serving() && word(&current(t_).nodes) != 0;
}

bool reader::has_files() const
{
	return t_ && word(&current(t_).files) != 0;
}

bool reader::maybe_node_name(const char *name, size_t len) const
{
	uint32_t h = name_hash(name, len);
	uint32_t a = h & 63, b = (h >> 6) & 63;
	uint32_t bits[2];
	consistent(t_, [&](const copy_words &c) {
		bits[0] = word(&c.name_bits[0]);
		bits[1] = word(&c.name_bits[1]);
		return 0;
	});
	return (bits[a / 32] >> (a % 32) & 1) && (bits[b / 32] >> (b % 32) & 1);
}

unsigned reader::node_slots() const
{
	return t_ ? used_slots(current(t_)) : 0;
}

bool reader::node_at(unsigned slot, node_info *out) const
{
	if (!serving() || slot >= max_nodes)
		return false;
	return consistent(t_, [&](const copy_words &c) {
		       const node_words &n = c.node[slot];
		       if (word(&n.used) != SLOT_USED)
			       return -1;
		       read_node(t_, n, out);
		       return 0;
	       }) == 0;
}

int reader::find_node(const char *path, node_info *out) const
{
	if (!serving() || strlen(path) >= path_bytes)
		return -1;
	return consistent(t_, [&](const copy_words &c) {
		unsigned n = used_slots(c);
		char candidate[path_bytes];
		for (unsigned i = 0; i < n; i++) {
			const node_words &w = c.node[i];
			if (word(&w.used) != SLOT_USED)
				continue;
			read_path(w, candidate);
			if (strcmp(candidate, path) == 0) {
				read_node(t_, w, out);
				return (int)i;
			}
		}
		return -1;
	});
}

int reader::find_standin(uint64_t dev, uint64_t ino, node_info *out) const
{
	if (!serving() ||
	    dev != word64(&t_->standin_dev_lo, &t_->standin_dev_hi))
		return -1;
	return consistent(t_, [&](const copy_words &c) {
		unsigned n = used_slots(c);
		for (unsigned i = 0; i < n; i++) {
			const node_words &w = c.node[i];
			if (word(&w.used) == SLOT_USED &&
			    word64(&w.ino_lo, &w.ino_hi) == ino) {
				read_node(t_, w, out);
				return (int)i;
			}
		}
		return -1;
	});
}

int reader::find_file(uint64_t dev, uint64_t ino, file_info *file,
		      node_info *node) const
{
	if (!has_files())
		return -1;
	return consistent(t_, [&](const copy_words &c) {
		unsigned at = file_hash(dev, ino);
		for (unsigned probe = 0; probe < file_slots; probe++) {
			const file_words &f =
				c.file[(at + probe) & (file_slots - 1)];
			uint32_t state = word(&f.state);
			if (state == SLOT_FREE)
				return -1;
			/* A removed slot may lie between a file's hash and
			 * its slot: the probe goes on past it. */
			if (state != SLOT_USED ||
			    word64(&f.dev_lo, &f.dev_hi) != dev ||
			    word64(&f.ino_lo, &f.ino_hi) != ino)
				continue;
			unsigned slot = word(&f.node);
			file->node = slot;
			file->access = word(&f.access);
			file->error = (int32_t)word(&f.error);
			if (slot >= max_nodes)
				return -1;
			read_node(t_, c.node[slot], node);
			return (int)slot;
		}
		return -1;
	});
}

/* ---- The writer --------------------------------------------------------- */

writer::writer() : master_(new copy_words()) {}

writer::~writer() = default;

bool writer::create(const std::string &path, const std::string &standin_dir,
		    std::string &error)
{
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
		      0600);
	if (fd < 0 || ftruncate(fd, (off_t)sizeof(layout)) != 0) {
		error = "cannot make " + path + ": " + strerror(errno);
		if (fd >= 0)
			close(fd);
		return false;
	}
	void *p = mmap(nullptr, sizeof(layout), PROT_READ | PROT_WRITE,
		       MAP_SHARED, fd, 0);
	close(fd);
	struct stat st;
	if (p == MAP_FAILED || stat(standin_dir.c_str(), &st) != 0) {
		error = "cannot map " + path + ": " + strerror(errno);
		return false;
	}
	kx::host_lock hold(lock_);
	t_ = static_cast<layout *>(p);
	standin_dir_ = standin_dir;
	put(&t_->version, table_version);
	put64(&t_->standin_dev_lo, &t_->standin_dev_hi, (uint64_t)st.st_dev);
	put(&t_->state, STATE_SERVING);
	/* The magic last: a reader that sees it sees the rest. */
	__atomic_store_n(&t_->magic, table_magic, __ATOMIC_RELEASE);
	return true;
}

void writer::publish_locked()
{
	uint32_t g = word(&t_->generation);
	copy_words &idle = t_->copy[(g + 1) & 1];
	/* The idle copy is one change behind the whole one: what changed
	 * then, and what changed now, brings it up to the master. */
	if (all_ || all_before_) {
		for (unsigned s = 0; s < max_nodes; s++)
			put_words(&idle.node[s], master_->node[s]);
		for (unsigned s = 0; s < file_slots; s++)
			put_words(&idle.file[s], master_->file[s]);
	} else {
		for (unsigned s : nodes_before_)
			put_words(&idle.node[s], master_->node[s]);
		for (unsigned s : nodes_)
			put_words(&idle.node[s], master_->node[s]);
		for (unsigned s : files_before_)
			put_words(&idle.file[s], master_->file[s]);
		for (unsigned s : files_)
			put_words(&idle.file[s], master_->file[s]);
	}
	put(&idle.nodes, master_->nodes);
	put(&idle.files, master_->files);
	put(&idle.name_bits[0], master_->name_bits[0]);
	put(&idle.name_bits[1], master_->name_bits[1]);
	__atomic_store_n(&t_->generation, g + 1, __ATOMIC_RELEASE);
	nodes_before_.swap(nodes_);
	files_before_.swap(files_);
	nodes_.clear();
	files_.clear();
	all_before_ = all_;
	all_ = false;
}

void writer::set_nodes(const std::vector<node_record> &nodes)
{
	kx::host_lock hold(lock_);
	if (!t_)
		return;
	slots_.resize(max_nodes);
	std::vector<bool> keep(max_nodes, false);
	std::vector<int> slot_of(nodes.size(), -1);
	for (size_t i = 0; i < nodes.size(); i++)
		for (unsigned s = 0; s < max_nodes; s++)
			if (!slots_[s].empty() && slots_[s] == nodes[i].path) {
				keep[s] = true;
				slot_of[i] = (int)s;
			}
	for (unsigned s = 0; s < max_nodes; s++)
		if (!keep[s] && !slots_[s].empty()) {
			slots_[s].clear();
			master_->node[s].used = SLOT_FREE;
			nodes_.push_back(s);
		}
	uint32_t bits[2] = { 0, 0 };
	unsigned top = 0;
	for (size_t i = 0; i < nodes.size(); i++) {
		const node_record &r = nodes[i];
		if (r.path.size() >= path_bytes)
			continue;
		int s = slot_of[i];
		for (unsigned f = 0; s < 0 && f < max_nodes; f++)
			if (slots_[f].empty())
				s = (int)f;
		if (s < 0)
			break; /* more nodes than the table holds */
		node_words &n = master_->node[s];
		if (slots_[(unsigned)s].empty()) {
			/* A stand-in of the node's own: its identity is
			 * the node's, and an O_PATH open opens it. */
			std::string standin =
				standin_dir_ + "/node." + std::to_string(s);
			int fd = open(standin.c_str(),
				      O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
			struct stat st = {};
			if (fd >= 0) {
				fstat(fd, &st);
				close(fd);
			}
			n.ino_lo = (uint32_t)st.st_ino;
			n.ino_hi = (uint32_t)((uint64_t)st.st_ino >> 32);
			slots_[(unsigned)s] = r.path;
		}
		char path[path_bytes] = {};
		memcpy(path, r.path.data(), r.path.size());
		memcpy(n.path, path, path_bytes);
		n.mode = r.mode;
		n.rdev_major = r.rdev_major;
		n.rdev_minor = r.rdev_minor;
		n.size_lo = (uint32_t)r.size;
		n.size_hi = (uint32_t)(r.size >> 32);
		n.time_lo = (uint32_t)r.time;
		n.time_hi = (uint32_t)((uint64_t)r.time >> 32);
		n.uid = r.uid;
		n.gid = r.gid;
		n.used = SLOT_USED;
		nodes_.push_back((unsigned)s);
		size_t len;
		const char *name = last_component(r.path.c_str(), &len);
		uint32_t h = name_hash(name, len);
		bits[(h & 63) / 32] |= 1u << ((h & 63) % 32);
		bits[((h >> 6) & 63) / 32] |= 1u << (((h >> 6) & 63) % 32);
	}
	for (unsigned s = 0; s < max_nodes; s++)
		if (!slots_[s].empty())
			top = s + 1;
	master_->name_bits[0] = bits[0];
	master_->name_bits[1] = bits[1];
	master_->nodes = top;
	publish_locked();
}

int writer::node_slot(const std::string &path)
{
	kx::host_lock hold(lock_);
	for (unsigned s = 0; s < slots_.size(); s++)
		if (slots_[s] == path)
			return (int)s;
	return -1;
}

void writer::rehash_locked()
{
	std::vector<file_words> used;
	for (file_words &f : master_->file) {
		if (f.state == SLOT_USED)
			used.push_back(f);
		f.state = SLOT_FREE;
	}
	for (const file_words &f : used) {
		unsigned at = file_hash(
			(uint64_t)f.dev_lo | (uint64_t)f.dev_hi << 32,
			(uint64_t)f.ino_lo | (uint64_t)f.ino_hi << 32);
		while (master_->file[at].state != SLOT_FREE)
			at = (at + 1) & (file_slots - 1);
		master_->file[at] = f;
	}
	gone_ = 0;
	all_ = true;
}

bool writer::add_file(uint64_t dev, uint64_t ino, unsigned node,
		      uint32_t access)
{
	kx::host_lock hold(lock_);
	if (!t_ || master_->files >= file_slots / 2)
		return false;
	if (master_->files + gone_ >= file_slots * 3 / 4)
		rehash_locked();
	unsigned at = file_hash(dev, ino);
	while (master_->file[at].state == SLOT_USED)
		at = (at + 1) & (file_slots - 1);
	file_words &f = master_->file[at];
	if (f.state == SLOT_GONE)
		gone_--;
	f.node = node;
	f.access = access;
	f.error = 0;
	f.dev_lo = (uint32_t)dev;
	f.dev_hi = (uint32_t)(dev >> 32);
	f.ino_lo = (uint32_t)ino;
	f.ino_hi = (uint32_t)(ino >> 32);
	f.state = SLOT_USED;
	master_->files++;
	files_.push_back(at);
	publish_locked();
	return true;
}

int writer::file_locked(uint64_t dev, uint64_t ino)
{
	unsigned at = file_hash(dev, ino);
	for (unsigned probe = 0; probe < file_slots; probe++) {
		unsigned s = (at + probe) & (file_slots - 1);
		const file_words &f = master_->file[s];
		if (f.state == SLOT_FREE)
			return -1;
		if (f.state == SLOT_USED && f.dev_lo == (uint32_t)dev &&
		    f.dev_hi == (uint32_t)(dev >> 32) &&
		    f.ino_lo == (uint32_t)ino &&
		    f.ino_hi == (uint32_t)(ino >> 32))
			return (int)s;
	}
	return -1;
}

void writer::remove_file(uint64_t dev, uint64_t ino)
{
	kx::host_lock hold(lock_);
	int s = t_ ? file_locked(dev, ino) : -1;
	if (s < 0)
		return;
	master_->file[s].state = SLOT_GONE;
	master_->files--;
	gone_++;
	files_.push_back((unsigned)s);
	publish_locked();
}

void writer::set_file_error(uint64_t dev, uint64_t ino, int32_t error)
{
	kx::host_lock hold(lock_);
	int s = t_ ? file_locked(dev, ino) : -1;
	if (s < 0)
		return;
	master_->file[s].error = (uint32_t)error;
	files_.push_back((unsigned)s);
	publish_locked();
}

void writer::end()
{
	kx::host_lock hold(lock_);
	if (t_)
		__atomic_store_n(&t_->state, STATE_ENDED, __ATOMIC_RELEASE);
}

void mark_ended(const std::string &path)
{
	int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return;
	void *p = mmap(nullptr, sizeof(layout), PROT_READ | PROT_WRITE,
		       MAP_SHARED, fd, 0);
	close(fd);
	if (p == MAP_FAILED)
		return;
	__atomic_store_n(&static_cast<layout *>(p)->state, STATE_ENDED,
			 __ATOMIC_RELEASE);
	munmap(p, sizeof(layout));
}

} /* namespace node_table */
