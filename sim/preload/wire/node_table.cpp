/* The shared table's writer: the machine. */
#include "node_table.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node_table_layout.h"

namespace node_table
{

using namespace words;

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
