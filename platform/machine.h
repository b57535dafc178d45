/*
 * The imitated machine behind the kernel services and the host kit.
 *
 * Internal to the platform layer: not installed.  Every piece of machine
 * state lives in struct machine, which has one owner (machine()) and one
 * reset (host_reset), made of each service's own reset.
 */
#ifndef PLATFORM_MACHINE_H
#define PLATFORM_MACHINE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_host.h"
#include "platform/kernel/files.h"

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
	std::chrono::steady_clock::time_point written; /* its first call */
};

struct log_state {
	std::mutex lock;
	std::string raw;
	std::vector<log_line> lines;
	bool line_open = false;
	std::string snapshot; /* what host_log() last returned */
	/* What the lines' times count from: the module's first load since
	 * the reset, or the first line if one came before.  A clear of the
	 * log keeps it, as the kernel's clock runs on. */
	bool epoch_set = false;
	std::chrono::steady_clock::time_point epoch;
	/* Told of each completed line; the kit user's, so resets keep it. */
	host_log_watch_fn watch = nullptr;
};

/* The module is being loaded: the log's times count from now, unless an
 * earlier load or line already fixed their start. */
void log_mark_load();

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
	/* Which start the running ticker belongs to: a ticker whose start
	 * was followed by a stop ends, even when another start came before
	 * it woke. */
	uint64_t run_id = 0;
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

/* The module's state.  lock orders load, unload, opens and reset; refs_lock
 * guards the reference count and whether references can be taken, so
 * that an unload's check and an open's reference never interleave. */
struct module_state {
	std::mutex lock;
	bool loaded = false;
	std::mutex refs_lock;
	bool live = false;
	int refs = 0;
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

inline struct machine &machine()
{
	static struct machine &m = make_machine();
	return m;
}

/* Each service's reset, run by host_reset in this order; reset_files
 * with the module lock held. */
void reset_files();
void reset_log();
void reset_clocks();
void reset_counter();
void reset_time();
void reset_faults();

/* Whether the named service is made to fail, and with what result. */
bool fault_injected(const char *service, long *result);

/* Puts the oops report in place for faults in the module's code; once per
 * program, before main and at every load. */
void oops_install();

/* Module references held by open files (try_module_get/module_put):
 * false when the owner is not running, being started or stopped. */
bool module_get(struct module *owner);
void module_put(struct module *owner);
/* From now on no reference can be taken, until the next load. */
void module_refuse_refs();
/* host_module_unload with the module lock held. */
int unload_locked(struct module_state &ms);

} /* namespace kx */

#endif /* PLATFORM_MACHINE_H */
