/*
 * The imitated machine behind the kernel services and the host kit.
 *
 * Internal to the platform layer: not installed.  Every piece of machine
 * state lives in struct machine, which has one owner (machine()); each
 * service's header defines its part and its reset, and host_reset runs
 * the resets in the order listed at the end.
 *
 * Lock order.  A thread that holds more than one of the machine's locks
 * took them in this order:
 *
 *   1. the module lock (module_state::lock): media_process's start and
 *      stop, opens, resets;
 *   2. the files lock (files_state::lock): devices, proc entries and the
 *      descriptor table;
 *   3. the list of modules' state lock (module_loader.cpp): every
 *      module's references and users.
 *
 * Time and interrupts have an order of their own:
 *
 *   1. the timers lock (timer_state::lock): the clock and armed timers;
 *   2. the interrupts lock (irq_state::lock): lines, due timers, tasklets;
 *   3. the scheduler lock (sched_state::lock): sleeps and wake-ups.
 *
 * The work queues' lock is held alone, or before the scheduler lock.
 * Every other lock (the log's, the clocks', the counter's, the time's,
 * the faults', the lock checks' registry) is held alone, or last, and no
 * lock is held while the module's code runs, except the module lock
 * around its start and stop, and the bus lock (bus_state::lock), which a
 * driver's probe and remove run inside and which is taken before the
 * memory ranges' lock (iomem_state::lock).  No lock is held while a
 * register model runs.
 */
#ifndef PLATFORM_MACHINE_H
#define PLATFORM_MACHINE_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/proc_fs.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device_memory.h"
#include "platform/kernel/devices.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/files.h"
#include "platform/kernel/interrupts.h"
#include "platform/kernel/locks.h"
#include "platform/kernel/log.h"
#include "platform/kernel/memory_maps.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/slab_state.h"
#include "platform/kernel/tasks.h"
#include "platform/kernel/time_of_day.h"
#include "platform/kernel/timers.h"
#include "platform/kernel/workqueue.h"
#include "platform/thread_safety.h"

namespace kx
{

/* Members are destroyed in reverse order: files still open at exit are
 * released while the module state, the locks' checks and the log they
 * use are still there. */
struct machine {
	log_state log;
	fault_state faults;
	locks_state locks;
	clock_state clock;
	counter_state counter;
	time_state time;
	module_state module;
	files_state files;
	/* The bus before the memory ranges its devices' resources hold. */
	iomem_state iomem;
	dma_state dma;
	bus_state bus;
	memory_map_state maps;
	slab_state slab;
	/* Destroyed first: the clock's thread stops before the rest. */
	sched_state sched;
	irq_state irq;
	workqueue_state workqueues;
	timer_state timers;
};

/* Made at its first use, out of line. */
struct machine &make_machine();

inline struct machine &machine()
{
	static struct machine &m = make_machine();
	return m;
}

/* Closes every descriptor and waits until every file is released, those
 * that calls on other threads still hold included. */
void close_all_files();
/* Whether the calling thread is inside a file's open, release or a call
 * on a descriptor. */
bool in_file_call();

/* The resets.  host_reset closes the files and stops the module, then
 * runs reset_files with the module lock held, then the others in this
 * order. */
void reset_files() REQUIRES(machine().module.lock);

inline void reset_services()
{
	/* Drivers' removes first, while the services they call are whole;
	 * what they log goes with the log. */
	reset_bus();
	reset_iomem();
	reset_dma();
	reset_log();
	reset_locks();
	reset_clocks();
	reset_counter();
	reset_time();
	reset_faults();
	reset_memory_maps();
	reset_slab();
	reset_timers();
	reset_interrupts();
	reset_workqueues();
	reset_tasks();
}

} /* namespace kx */

#endif /* PLATFORM_MACHINE_H */
