/*
 * The shared table's words as they lie in the mapped file, and the
 * helpers its readers and its writer both use.  Every word is read and
 * written whole (relaxed atomics): the other side may change it at any
 * time.
 */
#ifndef SIM_PRELOAD_NODE_TABLE_LAYOUT_H
#define SIM_PRELOAD_NODE_TABLE_LAYOUT_H

#include <atomic>
#include <cstring>

#include "node_table.h"

namespace node_table
{

namespace words
{

inline constexpr uint32_t table_magic = 0x6d70746bu;
inline constexpr uint32_t table_version = 2;

enum machine_state : uint32_t { STATE_SERVING = 1, STATE_ENDED = 2 };
enum slot_state : uint32_t { SLOT_FREE = 0, SLOT_USED = 1, SLOT_GONE = 2 };

} /* namespace words */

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

namespace words
{

inline uint32_t word(const uint32_t *p)
{
	return __atomic_load_n(p, __ATOMIC_RELAXED);
}

inline void put(uint32_t *p, uint32_t v)
{
	__atomic_store_n(p, v, __ATOMIC_RELAXED);
}

inline uint64_t word64(const uint32_t *lo, const uint32_t *hi)
{
	return (uint64_t)word(lo) | (uint64_t)word(hi) << 32;
}

inline void put64(uint32_t *lo, uint32_t *hi, uint64_t v)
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

inline uint32_t name_hash(const char *name, size_t len)
{
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < len; i++)
		h = (h ^ (unsigned char)name[i]) * 16777619u;
	return h;
}

inline unsigned file_hash(uint64_t dev, uint64_t ino)
{
	uint64_t h =
		(ino ^ (dev * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull;
	return (unsigned)(h >> 40) & (file_slots - 1);
}

/* The last component of a path, without trailing slashes. */
inline const char *last_component(const char *path, size_t *len)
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

inline void read_path(const node_words &n, char *out)
{
	for (unsigned i = 0; i < path_bytes / 4; i++) {
		uint32_t w = word(&n.path[i]);
		memcpy(out + i * 4, &w, 4);
	}
	out[path_bytes - 1] = '\0';
}

inline void read_node(const layout *t, const node_words &n, node_info *out)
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

inline unsigned used_slots(const copy_words &c)
{
	unsigned n = word(&c.nodes);
	return n < max_nodes ? n : max_nodes;
}

/* The copy the generation names, for the quick tests that read one word
 * and need no agreement between words. */
inline const copy_words &current(const layout *t)
{
	return t->copy[__atomic_load_n(&t->generation, __ATOMIC_ACQUIRE) & 1];
}

} /* namespace words */

} /* namespace node_table */

#endif /* SIM_PRELOAD_NODE_TABLE_LAYOUT_H */
