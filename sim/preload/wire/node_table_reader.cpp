/* The shared table's readers: every process that joins a machine. */
#include "node_table.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node_table_layout.h"

namespace node_table
{

using namespace words;

void (*read_pause)() = nullptr;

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

} /* namespace node_table */
