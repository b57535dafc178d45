/*
 * The machine's table of what it serves, shared with every process that
 * joins it: the nodes the module registered (misc devices, proc entries)
 * with what stat says of them, and the open files by the identity
 * (st_dev, st_ino) of the descriptor each process holds.
 *
 * The machine writes it into a file of its directory; a process maps the
 * file read-only and looks things up without asking the machine, so that
 * a call on one of its own descriptors costs it no round trip.  The
 * table is kept twice: the machine fills the copy no reader is sent to,
 * then moves the generation word to name it.  A reader reads the copy
 * the generation names and reads again only if the generation moved
 * while it read, so that no reader ever waits for the machine, and a
 * machine stopped or killed while it writes leaves its last whole table
 * to be read.  Every word is read and written whole (atomically), so
 * that a 32-bit reader and a 64-bit writer agree.
 */
#ifndef SIM_PRELOAD_NODE_TABLE_H
#define SIM_PRELOAD_NODE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread_safety.h"

namespace node_table
{

inline constexpr unsigned max_nodes = 64;
inline constexpr unsigned path_bytes = 128;
/* Open files the table can hold at once; a power of two, kept at most
 * half full. */
inline constexpr unsigned file_slots = 16384;

/* What a node is. */
struct node_info {
	char path[path_bytes];
	uint32_t mode; /* st_mode, type included */
	uint32_t rdev_major, rdev_minor;
	uint64_t size;
	/* Its identity, which stat reports: a stand-in file's in the
	 * machine's directory, which an O_PATH open of the node opens. */
	uint64_t dev, ino;
	uint32_t uid, gid; /* the node's owner, as the kit has it */
	int64_t time;	   /* when the node was made */
};

/* What a process's descriptor of an open file is. */
struct file_info {
	unsigned node;
	uint32_t access; /* O_RDONLY, O_WRONLY or O_RDWR */
	/* The module's read ended with this error (negative), not the end
	 * of the file: a read that finds the end gets it. */
	int32_t error;
};

struct layout;
struct copy_words;

/* Run, when set, inside every read of a node's record, between its path
 * and the rest: a test's way to change the table under a reader. */
extern void (*read_pause)();

/* A process's view: no allocation, no lock, safe in a signal handler. */
class reader
{
public:
	/* Maps the table at path; false when it is not there. */
	bool attach(const char *path);
	bool attached() const { return t_ != nullptr; }
	/* The machine is serving (not ended). */
	bool serving() const;
	/* Whether any node is registered now. */
	bool has_nodes() const;
	/* Whether any process holds an open file of the machine's (even
	 * of a machine that has ended). */
	bool has_files() const;
	/* A quick test: false when no node's last component is this one.
	 * True may still not be a node. */
	bool maybe_node_name(const char *name, size_t len) const;
	/* The node at a canonical path (no "." or ".." or repeated
	 * slashes): its slot, or -1. */
	int find_node(const char *path, node_info *out) const;
	/* The node whose stand-in has this identity: its slot, or -1. */
	int find_standin(uint64_t dev, uint64_t ino, node_info *out) const;
	/* The node of the open file whose descriptor has this identity: its
	 * slot, or -1. */
	int find_file(uint64_t dev, uint64_t ino, file_info *file,
		      node_info *node) const;
	/* The node in slot (which must be used): false when it is not. */
	bool node_at(unsigned slot, node_info *out) const;
	/* Slots 0 .. node_slots() - 1 may hold nodes. */
	unsigned node_slots() const;

private:
	const layout *t_ = nullptr;
};

/* What the machine registers of a node. */
struct node_record {
	std::string path;
	uint32_t mode;
	uint32_t rdev_major, rdev_minor;
	uint64_t size;
	int64_t time;
	uint32_t uid, gid;
};

/* The machine's side: the only writer. */
class writer
{
public:
	writer();
	~writer();
	writer(const writer &) = delete;
	writer &operator=(const writer &) = delete;

	/* Makes the table at path, with the stand-ins' directory; false
	 * and why in error when it cannot. */
	bool create(const std::string &path, const std::string &standin_dir,
		    std::string &error);
	/* The nodes are these from now on; each keeps its slot while it
	 * stays registered. */
	void set_nodes(const std::vector<node_record> &nodes) EXCLUDES(lock_);
	/* The slot of the node at path, or -1. */
	int node_slot(const std::string &path) EXCLUDES(lock_);
	/* The open file whose client end has this identity; false when the
	 * table is full. */
	bool add_file(uint64_t dev, uint64_t ino, unsigned node,
		      uint32_t access) EXCLUDES(lock_);
	void remove_file(uint64_t dev, uint64_t ino) EXCLUDES(lock_);
	/* The module's read of the file ended with error (0: it did not). */
	void set_file_error(uint64_t dev, uint64_t ino, int32_t error)
		EXCLUDES(lock_);
	/* The machine has ended: every process's calls fail from now on. */
	void end() EXCLUDES(lock_);

private:
	/* The master into the idle copy, which the generation then names. */
	void publish_locked() REQUIRES(lock_);
	void rehash_locked() REQUIRES(lock_);
	/* The master's slot of the file, or -1. */
	int file_locked(uint64_t dev, uint64_t ino) REQUIRES(lock_);

	kx::host_mutex lock_;
	layout *t_ GUARDED_BY(lock_) = nullptr;
	/* The table as it is now, which the shared copies follow. */
	std::unique_ptr<copy_words> master_ GUARDED_BY(lock_);
	/* The records this change and the one before changed: the idle
	 * copy lacks both.  all_: every record (a rehash). */
	std::vector<unsigned> nodes_ GUARDED_BY(lock_), files_
		GUARDED_BY(lock_);
	std::vector<unsigned> nodes_before_ GUARDED_BY(lock_), files_before_
		GUARDED_BY(lock_);
	bool all_ GUARDED_BY(lock_) = false;
	bool all_before_ GUARDED_BY(lock_) = false;
	std::string standin_dir_;
	/* The paths of the slots, as registered. */
	std::vector<std::string> slots_ GUARDED_BY(lock_);
	unsigned gone_ GUARDED_BY(lock_) = 0; /* removed file slots */
};

/* Marks the table at path ended (a launcher whose machine died). */
void mark_ended(const std::string &path);

} /* namespace node_table */

#endif /* SIM_PRELOAD_NODE_TABLE_H */
