/*
 * The imitated machine behind the kernel services and the host kit.
 *
 * Internal to the platform layer: not installed.  Every piece of machine
 * state lives in struct machine, which has one owner (machine()) and one
 * reset (host_reset), made of each service's own reset.
 */
#ifndef PLATFORM_MACHINE_H
#define PLATFORM_MACHINE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/proc_fs.h"
#include "media_host.h"

/* A clock of the machine; clk_get hands out its address. */
struct clk {
	std::string name;
	unsigned long rate;
	int enabled;
};

namespace kx
{

struct log_line {
	int level; /* -1: no marker, the default level */
	std::string text;
};

struct log_state {
	std::mutex lock;
	std::string raw;
	std::vector<log_line> lines;
	bool line_open = false;
	std::string snapshot; /* what host_log() last returned */
	/* Told of each completed line; the kit user's, so resets keep it. */
	host_log_watch_fn watch = nullptr;
};

struct clock_state {
	clock_state();
	std::mutex lock;
	std::vector<std::unique_ptr<struct clk>> clocks;
};

struct counter_state {
	~counter_state();
	/* The PTS counter register, as loads from its mapping see it. */
	alignas(64) uint32_t reg = 0;
	std::mutex lock;
	int mappings = 0;
	bool running = false;
	uint32_t run_base = 0;
	uint64_t run_start_ns = 0;
	std::thread ticker;
	std::condition_variable stop;
};

struct time_state {
	std::mutex lock;
	bool frozen = false;
	long sec = 0;
	long usec = 0;
};

struct open_file;

/* Descriptors: chunks of entries, made as descriptors are handed out and
 * kept for the machine's life, so that a call finds its file without the
 * lock (files.cpp). */
const unsigned fd_chunk_size = 1024;
const unsigned fd_chunk_count = 1024;

struct files_state {
	files_state();
	~files_state();
	std::mutex lock;
	std::vector<struct miscdevice *> misc;
	std::vector<std::unique_ptr<struct proc_dir_entry>> proc;
	std::vector<std::unique_ptr<std::string>> proc_names;
	std::atomic<std::atomic<open_file *> *> fd_chunks[fd_chunk_count] = {};
	/* The first chunk, here: the descriptors a process mostly has. */
	std::atomic<open_file *> first_fds[fd_chunk_size] = {};
	/* Closed files that calls still run on, linked under the lock; the
	 * last call on one releases it. */
	open_file *retired = nullptr;
	std::atomic<int> retired_count{ 0 };
	int next_minor = 0;
};

struct module_state {
	std::mutex lock;
	bool loaded = false;
	std::atomic<int> refs{ 0 };
};

struct fault_state {
	std::mutex lock;
	std::map<std::string, long> failing;
};

/* Members are destroyed in reverse order: files still open at exit are
 * released while the module state and the log they use are still there. */
struct machine {
	log_state log;
	fault_state faults;
	clock_state clock;
	counter_state counter;
	time_state time;
	module_state module;
	files_state files;
};

/* Made at its first use, out of line. */
struct machine &make_machine();

/* Inline: every call on an open file goes through it. */
inline struct machine &machine()
{
	static struct machine &m = make_machine();
	return m;
}

/* Each service's reset, run by host_reset in this order. */
void reset_files();
void reset_log();
void reset_clocks();
void reset_counter();
void reset_time();
void reset_faults();

/* Whether the named service is made to fail, and with what result. */
bool fault_injected(const char *service, long *result);

/* Module reference counting by open files (try_module_get/module_put). */
void module_get(struct module *owner);
void module_put(struct module *owner);

} /* namespace kx */

#endif /* PLATFORM_MACHINE_H */
