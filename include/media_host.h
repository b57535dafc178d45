/*
 * media_host: the host kit.
 *
 * Runs the media_process module on a workstation inside an imitated machine
 * (kernel log, misc devices, proc entries, the PTS clock and counter
 * register, time of day, fault injection), so that drivers and media
 * software can be developed and tested against the module without the chip.
 *
 * Addresses passed to host_ioctl, host_read, host_write, host_pread and
 * host_pwrite are the calling process's memory, exactly as for the system
 * calls they stand for; the module finds out without crashing when they
 * are not.  Results follow the kernel: 0 or more for success, a negative
 * error number for failure (-2 no such file, -9 bad descriptor, -13
 * permission denied, -16 busy, -17 exists, -22 invalid, -29 not
 * seekable); no call changes errno.
 */
#ifndef MEDIA_HOST_H
#define MEDIA_HOST_H

#include <stdint.h>

#include "media_host_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Machine ---------------------------------------------------------- */

/* Stops the module if it is loaded, then returns the machine to its first
 * state: no module, no fault injected, empty log, counter at 0 and not
 * running, "pts_clk" at 90000 Hz, real time of day, no device or proc
 * entry, no platform device or driver, no DMA memory, a virtual clock at
 * 0, no timer armed, no interrupt handler.  The next load sees the
 * module's data as at its first load.
 * Every descriptor is closed, and calls still running on other threads are
 * waited for: their files are released as they end, and opens meanwhile
 * fail with -19.  Returns 0, or -16 and changes nothing when called from
 * inside a call on a descriptor (a driver's entry), which it would wait
 * for.  Not to be run at the same time as loads or unloads. */
int host_reset(void);

/* ---- Module ----------------------------------------------------------- */

/* Runs the module's start and returns its result; -17 if already loaded.
 * Called from inside the module's start or stop, on its thread (from a
 * log watcher, say), the module calls answer at once, as the kernel does
 * for a module coming or going: a load -17, an unload or a reset -16,
 * host_module_loaded 0 in the start and 1 in the stop. */
int host_module_load(void);
/* Runs the module's stop and returns 0; -16 while any of its files is
 * open; -2 when not loaded.  Channels, providers and the VPU hook still
 * registered are not unregistered and their drivers are not told: the
 * module forgets them with the rest of its data, and the next load starts
 * with none.  Unload does not refuse for them, as the kernel's does not: a
 * kernel keeps a module loaded while other modules use its exported
 * symbols, and a host program's drivers are not modules that could be
 * counted so.  Drivers unregister first and call the module no more. */
int host_module_unload(void);
int host_module_loaded(void);
/* "name", "description" or "version"; null for any other key. */
const char *host_module_info(const char *key);
/* 1 when the module exports the named function to other drivers. */
int host_symbol_exported(const char *name);

/* ---- Loadable modules ------------------------------------------------- */

/* A driver's own module: NAME.ko, a shared object built from C sources
 * against the kernel headers of the kit (media_process_add_module in CMake,
 * or the flags of pkg-config's media_process_module), loaded into this
 * process beside media_process, which the kit holds built in.  A module
 * may use the kernel services and the functions exported (EXPORT_SYMBOL)
 * by the modules loaded before it, media_process's while it is loaded;
 * nothing else.  Its own functions and data stay its own: the module
 * flags keep only its exports global, and an import is refused (-8) if a
 * global of another object would take the export's place.  The results
 * are those of the kernel's init_module and delete_module, with the
 * kernel log's lines for each refusal.
 *
 * host_insmod loads the file and runs its init.  params is null, "" or
 * "NAME=VALUE NAME=VALUE ..." for the module's parameters (module_param;
 * "NAME" alone sets a bool; a value may be quoted: name="a b").  Returns 0,
 * or: -2 (ENOENT) for a missing file, or when the module needs a symbol
 * that is neither a kernel service nor exported by a loaded module, with
 * "NAME: Unknown symbol SYMBOL (err 0)" in the log for each, checked
 * before any code of the module runs; -8 (ENOEXEC) for a file that is not
 * a module of this machine, or one that exports a name already exported
 * ("NAME: exports duplicate symbol SYMBOL (owned by OWNER)"); -17 (EEXIST)
 * when a module of that name is loaded; -22 (EINVAL) for a parameter the
 * module does not have ("NAME: Unknown parameter `P'") or a value that
 * does not parse ("NAME: `V' invalid for parameter `P'"); or the error its
 * init returned, after which the module is unloaded again. */
int host_insmod(const char *path, const char *params);
/* Runs the module's exit and unloads it: 0; -2 when no module of that name
 * is loaded; -11 (EWOULDBLOCK, as the kernel's delete_module of Linux 3.0)
 * while another loaded module uses its exports; -16 (EBUSY) while a file
 * it serves is open (or a reference of try_module_get is held), or when it
 * has an init but no exit: as the kernel, which cannot know what such a
 * module left behind, it stays loaded.  host_rmmod("media_process") is
 * host_module_unload(), refused with -11 while a loaded module uses
 * media_process's exports.  Channels,
 * information providers and the VPU hook that the module left registered
 * are unbound and unregistered by media_process when the module goes,
 * with an error line in the log for each, so that nothing calls into the
 * unloaded code; so are the bindings other channels still hold to the
 * module's tables. */
int host_rmmod(const char *name);
/* The text lsmod prints: "Module                  Size  Used by", then a
 * line for each loaded module, the newest first, media_process among
 * them when loaded: its name, its size in bytes, its use count (modules
 * using it and references held) and the names of the modules using it.
 * Writes at most size bytes, the last a '\0', and returns the length of
 * the whole text, as snprintf does. */
int host_lsmod(char *buf, unsigned long size);
/* The text modinfo prints for a loaded module's name (media_process
 * included) or for a module's file: "filename:", "license:", "author:",
 * "description:", "version:", "depends:" (the modules whose exports it
 * uses), "name:" and a "parm:" line for each parameter
 * ("parm:           channel:encoder channel (int)"), each value from the
 * 17th column.  Written and returned as host_lsmod does; -2 when the
 * argument is neither a loaded module nor a file, -8 when the file is not
 * a module. */
int host_modinfo(const char *file_or_name, char *buf, unsigned long size);

/* The facts lsmod and modinfo print, as data.  Each name is written as
 * snprintf writes (at most size bytes, the last a '\0'; buf may be null
 * for size 0) and the call returns its whole length. */
struct host_module {
	unsigned long size;  /* bytes, as lsmod's column */
	int use_count;	     /* modules using it and references held */
	unsigned user_count; /* modules using it: host_module_user */
};
/* The index-th loaded module, the newest first (0), as lsmod lists them,
 * media_process among them when loaded: its name, and *info when info is
 * not null; -2 past the last. */
int host_module_at(unsigned index, struct host_module *info, char *name,
		   unsigned long name_size);
/* The index-th module that uses the exports of the loaded module name,
 * the newest first: -2 when name is not loaded or index is past the
 * last. */
int host_module_user(const char *name, unsigned index, char *buf,
		     unsigned long size);
/* The index-th parameter of a loaded module, of media_process or of a
 * module's file, in the order of their names, as modinfo's "parm:" lines:
 * -2 past the last or when the argument is neither a module nor a file,
 * -8 when the file is not a module. */
int host_module_param(const char *file_or_name, unsigned index, char *buf,
		      unsigned long size);
/* The name of the loaded module whose code or data holds addr (a table a
 * module registered, say): -2 when none does. */
int host_module_of(const void *addr, char *buf, unsigned long size);

/* ---- Files ------------------------------------------------------------ */

/* "/dev/<misc device name>" or "/proc/<proc entry path>", opened with the
 * flags of open(2) as <fcntl.h> numbers them: the lowest free descriptor,
 * 3 or more.  Errors: -2 when nothing is there, -13 when the node's mode
 * does not let the calling process (host_cred_set) read or write as the
 * access mode asks (root may do both whatever the mode), -19 while a reset
 * closes every file, -20 for O_DIRECTORY (no node is a directory), -17
 * for O_CREAT with O_EXCL, -13 for O_CREAT of a node that is not there
 * (-2 outside /dev and /proc), -22 for O_DIRECT (which runs the open and
 * the release), -24 when the process has as many descriptors as its
 * open-file limit (RLIMIT_NOFILE, at most 1048576) allows, or the open
 * operation's error.  O_RDONLY, O_WRONLY and O_RDWR give a file for
 * reading, writing or both; access mode 3 one for ioctls only, as the
 * kernel's.  O_NONBLOCK and O_APPEND stay in the file's flags for its
 * operations; O_CLOEXEC is taken (the kit runs no exec).  O_PATH gives a
 * descriptor that only host_fstat and host_close take (-9 from the
 * others): it runs no open operation, checks no mode and holds no module.
 * An open waits for a module start or stop in progress.  host_close
 * returns at once; a call still running on the file finishes, and the
 * file is released when the last of them ends.  Later calls on a closed
 * number give -9.  Every open of /dev/media_process clears the module's
 * channel tables: register channels after opening it. */
int host_open_flags(const char *path, int flags);
/* host_open_flags(path, O_RDWR). */
int host_open(const char *path);
int host_close(int fd);
/* The calls of the system call's name.  A call the file has no operation
 * for gets the kernel's answer: -25 (ENOTTY) for host_ioctl, -22 (EINVAL)
 * for host_read and host_write; a read of a file not opened for reading,
 * a write of one not opened for writing, -9.  host_ioctl answers FIOCLEX,
 * FIONCLEX, FIONBIO (which sets or clears O_NONBLOCK), FIOASYNC and
 * FIOQSIZE itself, as the kernel does for every file. */
long host_ioctl(int fd, unsigned int cmd, unsigned long arg);
long host_read(int fd, void *buf, unsigned long count);
long host_write(int fd, const void *buf, unsigned long count);
/* The file's new position: by the file's llseek operation, or the
 * kernel's default for a file without one (SEEK_SET, SEEK_CUR, SEEK_END
 * from the size, which is 0 for these nodes); -22 for another whence or a
 * negative result, -29 (ESPIPE) for a file that cannot seek.  The status
 * file's read then starts at the new position. */
long long host_lseek(int fd, long long offset, int whence);
/* Read and write at an offset, leaving the position alone: -29 for a file
 * that has no such position, as a sequence file (the status file) has
 * not; -22 for a negative offset. */
long host_pread(int fd, void *buf, unsigned long count, long long offset);
long host_pwrite(int fd, const void *buf, unsigned long count,
		 long long offset);

/* A node as stat(2) reports it. */
struct host_stat {
	uint32_t mode;	     /* S_IFCHR or S_IFREG, and the permission bits */
	uint32_t nlink;	     /* 1 */
	uint32_t uid;	     /* the owner: host_node_owner_set's (0), or a */
	uint32_t gid;	     /* proc entry's own uid and gid */
	uint32_t rdev_major; /* a misc device's: 10, and its minor */
	uint32_t rdev_minor;
	uint32_t dev_major; /* the file system's: 0:3 proc, 0:5 the devices' */
	uint32_t dev_minor;
	uint32_t blksize; /* 1024 for proc, 4096 for the devices' */
	uint32_t atime_nsec;
	uint32_t mtime_nsec;
	uint32_t ctime_nsec;
	uint64_t ino; /* a proc entry's from 0xF0000000, a device's from 1 */
	int64_t size; /* 0, or what a proc entry's creator set */
	int64_t blocks;
	/* The times: when the node was made, by the machine's time of day. */
	int64_t atime_sec;
	int64_t mtime_sec;
	int64_t ctime_sec;
};
/* The node of a descriptor (O_PATH ones too): 0, -9, or -14 for a null
 * st.  A misc device reports S_IFCHR with the mode of its registration
 * (0600 by default), major 10 and the minor its registration gave; a proc
 * entry S_IFREG with the mode of its creation. */
int host_fstat(int fd, struct host_stat *st);
/* The node at a path, without opening it: no open operation runs.  0, -2
 * when nothing is there, -14 for a null path or st. */
int host_stat(const char *path, struct host_stat *st);

/* The nodes registered now: the misc devices in the order of their
 * registration ("/dev/NAME"), then the proc entries in the order of their
 * creation ("/proc/PATH").  host_node_path copies the path of node index
 * as snprintf would, and returns its length, or -2 past the last node.
 * Registrations in between may shift the indexes. */
unsigned host_node_count(void);
long host_node_path(unsigned index, char *buf, unsigned long size);

/* The calling process's user and group ids from now on, as a node's mode
 * is checked against them at open: 0 and 0, root, after a reset. */
void host_cred_set(uint32_t uid, uint32_t gid);

/* The owner of every node registered from now on (a misc device's, and a
 * proc entry's until its creator sets another): 0 and 0, root, until it
 * is set; a reset keeps it.  A machine that serves its user's programs
 * makes its nodes that user's. */
void host_node_owner_set(uint32_t uid, uint32_t gid);

/* Calls fn after each node is registered or removed, with its path as
 * host_node_path gives it and added 1 or 0: in the thread that made the
 * change (a module's init or exit, a call of one of its files, a reset),
 * with none of the kit's locks held, so that fn may call the kit's file
 * calls.  Registrations racing on other threads may be told in another
 * order than they happened; what fn then reads of the nodes is the
 * newest.  A null fn stops it.  One watcher at a time; a reset keeps
 * it. */
typedef void (*host_node_watch_fn)(const char *path, int added);
void host_node_watch(host_node_watch_fn fn);

/* ---- PTS counter and clocks ------------------------------------------- */

/* The counter register reads this value from now on (and counts on from
 * it if it is running). */
void host_pts_counter_set(uint32_t value);
/* What a load from the counter register reads now. */
uint32_t host_pts_counter_get(void);
/* Non-zero: from now on the counter advances with the machine's clock
 * (see host_time_advance) at the rate of "pts_clk".  0: it stops where
 * it is. */
void host_pts_counter_run(int on);

/* Sets a clock's rate, adding the clock if the machine has none of that
 * name. */
void host_clock_set_rate(const char *name, unsigned long hz);
/* How many times the clock has been enabled and not disabled; -1 when the
 * machine has no clock of that name. */
int host_clock_enable_count(const char *name);

/* Number of device-memory mappings currently made. */
int host_iomem_mapped(void);

/* ---- Time of day ------------------------------------------------------ */

/* The time of day reads this value from now on. */
void host_time_set(long sec, long usec);
/* The time of day runs again: the real clock's on a real machine clock;
 * on a virtual one, the real time of the last reset moved on with the
 * clock. */
void host_time_real(void);

/* ---- The machine's clock ---------------------------------------------- */

/* jiffies (HZ 100), timers, delayed work, timeouts and sleeps, a running
 * PTS counter, interrupts raised after a delay and, unless fixed, the
 * time of day all run on one clock, which a reset sets back to 0.
 *
 * Virtual (the kit's default, and after every reset): it stands still
 * until host_time_advance moves it, or until every task is asleep, a
 * program's thread sleeping in the kernel among them, when it moves to
 * the next event at once.  Tasks here are the kernel's threads (work
 * queues, kthreads, threaded handlers, the machine's own thread) and the
 * program's threads while they sleep in the kernel; a program's thread
 * running outside the kernel is not seen, so a test that drives the
 * machine from two threads moves the clock itself.  So a test of a
 * 100 ms watchdog takes microseconds and runs the same every time.  A
 * kernel thread that never sleeps holds the clock still.
 *
 * Real: it follows the workstation's monotonic clock. */
void host_time_use_virtual(int on);
int host_time_is_virtual(void);
/* Nanoseconds on the clock since the last reset. */
uint64_t host_time_now(void);
/* Moves a virtual clock on by ns: the timers and raises that fall due on
 * the way run in the order of their times (of their arming, within one
 * time), each when the clock reads its time, and the call returns when
 * what they started (work, woken tasks) is done or asleep again.
 * What was made to run before the call (work queued, a task woken) runs
 * first, while the clock still reads the call's start.
 * host_time_advance(0) runs what is due now and waits so.  Nothing on a
 * real clock. */
void host_time_advance(uint64_t ns);

/* ---- Interrupts ------------------------------------------------------- */

/* The machine's interrupt lines, 0 to 127, are level lines.  A raise of a
 * low line runs its handlers on the machine's own thread in interrupt
 * context, and returns when they did, unless the caller cannot wait for
 * them (it is that thread, holds a spinlock or has interrupts disabled)
 * or the line is disabled (it is taken at its enable).  A line left high
 * after handlers that all returned IRQ_NONE is taken again, a storm that
 * the kernel's check ends ("irq N: nobody cared", the line disabled).  A
 * raised line without a handler is logged as unexpected.  0, or -22 for
 * a line the machine has not. */
int host_irq_raise(unsigned int irq);
int host_irq_lower(unsigned int irq);
/* Raises the line when the clock has moved on by delay_ns. */
int host_irq_raise_after(unsigned int irq, uint64_t delay_ns);
/* How many times the line's handlers ran; -22 for no such line. */
long host_irq_count(unsigned int irq);
/* The text of /proc/interrupts, as the kernel prints it: a line for each
 * line with a handler or a count, and the error count.  Written and
 * returned as host_lsmod does. */
int host_proc_interrupts(char *buf, unsigned long size);

/* ---- Kernel log ------------------------------------------------------- */

/* The kernel log is a ring of 128 KiB, as the kernel's own buffer: it
 * keeps the newest lines that fit, each line at most 8192 bytes of text
 * (the rest of a longer line is cut off).
 *
 * The raw text of every line held since the last reset or clear, in
 * order, level markers included as written.  Valid until the next kit
 * call or printk. */
const char *host_log(void);
void host_log_clear(void);

/* The log as lines, the way a log reader shows it: a call that starts with
 * a level marker begins a line of that level (the marker is not part of
 * the text), a call without a closing newline is continued by the next.
 * *level is 0 to 7, or -1 for a line written without a marker.  Null past
 * the last line.  Valid until the next kit call or printk.  Line 0 is the
 * oldest held, so a line's index falls as the ring drops older ones: a
 * reader that follows the log goes by sequence number (below). */
unsigned host_log_line_count(void);
const char *host_log_line(unsigned index, int *level);
/* When the line's first call was written, in nanoseconds since the
 * module's first load after the last reset (the clock of a log reader's
 * [    0.000000] stamps; a clear of the log does not restart it); 0 past
 * the last line. */
uint64_t host_log_line_ns(unsigned index);

/* Calls fn for each line of the log as it is completed (at its newline,
 * or when a call with a level marker starts the next line), with the
 * line's level, text and time as host_log_line and host_log_line_ns give
 * them, in the order the lines were written; a null fn stops it.  A
 * clear or a reset ends the line still open: the watcher hears it, and
 * what follows begins a line of its own.  One watcher at a time; a reset
 * keeps it.  fn runs inside the printk, with
 * the log held: it must not call printk or the kit's log calls. */
typedef void (*host_log_watch_fn)(int level, const char *text, uint64_t ns);
void host_log_watch(host_log_watch_fn fn);

/* The log by sequence number: each line gets the next number when it is
 * begun, and numbers run on across resets and clears, so that a reader
 * that follows them misses nothing the ring still holds.  Line i of
 * host_log_line is number host_log_first() + i. */
struct host_log_entry {
	uint64_t seq; /* the line's number */
	uint64_t ns;  /* as host_log_line_ns */
	int level;    /* as host_log_line */
	int complete; /* 0 for the last line while it is still open */
};
uint64_t host_log_first(void);
/* Lines written since the last reset or clear that the ring no longer
 * holds: the oldest are overwritten. */
uint64_t host_log_lost(void);
/* Reads line seq into *entry and copies its text, snprintf-style: at most
 * size - 1 bytes and a null (nothing when size is 0), the text's whole
 * length returned.  When line seq was overwritten, the oldest line held
 * is read instead: entry->seq - seq lines were lost.  -11 (-EAGAIN) when
 * line seq is not written yet. */
long host_log_read(uint64_t seq, struct host_log_entry *entry, char *text,
		   unsigned long size);

/* ---- Fault injection -------------------------------------------------- */

/* From now on every call of the named kernel service fails with the given
 * result, until host_fail(service, 0) or host_reset().  Services, and
 * what a failing call gives:
 *   "misc_register"      returns the result
 *   "__arm_ioremap"      null
 *   "create_proc_entry"  null
 *   "clk_get"            the result as an error pointer
 *   "clk_enable"         returns the result
 *   "seq_open"           returns the result
 *   "kmalloc"            null, for kmalloc, kzalloc, kcalloc and krealloc
 *   "dma_alloc_coherent" null
 * (kmalloc failing fails the sequence files' records and buffers too, so
 * that a status file's open or first read fails with -ENOMEM, and the
 * page allocator's __get_free_pages and get_zeroed_page, which give 0.)
 * Returns 0; -22, changing nothing, for an unknown service or a result the
 * service cannot give: one that returns an error number takes -4095 to -1
 * only, one that returns null any non-zero value. */
int host_fail(const char *service, long result);

/* The services host_fail takes, by index from 0, in the order above: the
 * service's name, or null past the last.  When returns_null is not null,
 * it is set to 1 for a service that fails with null, 0 for one that fails
 * with an error number. */
const char *host_fault_service(unsigned index, int *returns_null);

/* ---- Devices, their registers and DMA memory -------------------------- */

/* A platform device as the machine declares it: its name and id (-1 for
 * the only one of its name, called "NAME"; else "NAME.ID"), its memory
 * resources (bus address and length, optionally a name for
 * platform_get_resource_byname) and its interrupt lines (optionally
 * named).  A driver registered under the name is probed with it. */
#define HOST_DEVICE_RESOURCES 4
struct host_device_mem {
	uint32_t start;
	uint32_t size;
	const char *name;
	/* The block's model from the first access on, the probe's
	 * included, as host_reg_model_set gives it; null: plain memory. */
	const struct host_reg_model *model;
	void *ctx;
};
struct host_device_irq {
	unsigned int irq;
	const char *name;
};
struct host_device {
	const char *name;
	int id;
	unsigned int mem_count;
	struct host_device_mem mem[HOST_DEVICE_RESOURCES];
	unsigned int irq_count;
	struct host_device_irq irq[HOST_DEVICE_RESOURCES];
};
/* Adds the device, as platform_device_register would (a matching
 * driver's probe runs before it returns): 0, or -22 for a null or empty
 * name, an id below -1, a count above HOST_DEVICE_RESOURCES, a memory
 * resource of length 0 or past the end of the bus; -17 when a device of
 * that name and id exists; -16 when a memory resource overlaps one the
 * machine has given out (the PTS counter's register among them). */
int host_device_add(const struct host_device *dev);
/* Removes the device of that name and id, as platform_device_unregister
 * would (its driver's remove runs first): 0, or -19 (ENODEV) when there
 * is none. */
int host_device_remove(const char *name, int id);
/* The name of the driver bound to the device ("vpe.0", or "vpe" for id
 * -1), copied as snprintf would: its length; 0 when the device has no
 * driver, -19 when there is no such device. */
int host_device_driver(const char *device, char *buf, unsigned long size);

/* Gives the device's resource-th memory resource the model (copied; null
 * for plain memory again) from the next access on: 0, -19 when there is
 * no such device, -6 (ENXIO) when it has no such memory resource. */
int host_reg_model_set(const char *device, unsigned int resource,
		       const struct host_reg_model *model, void *ctx);
/* The test's side of a register: the block's plain memory at a bus
 * address, its model not told and the access not recorded.  width is 1,
 * 2 or 4.  0, or -22 for another width or an address not a multiple of
 * it, -6 (ENXIO) when no device's memory resource holds the address. */
int host_reg_peek(uint32_t phys, unsigned int width, uint32_t *value);
int host_reg_poke(uint32_t phys, unsigned int width, uint32_t value);
/* The text of /proc/iomem: the memory ranges the machine has given out,
 * each "start-end : name", a range inside another two spaces further in.
 * Copied and returned as host_lsmod does. */
int host_iomem(char *buf, unsigned long size);

/* Calls fn for every register access a driver makes to a device's block,
 * after a load has its value and before a store reaches the model, on
 * the driver's thread with no lock held; null stops it.  One watcher at a
 * time (the testing kit's call log is one); a reset keeps it. */
void host_io_watch(host_io_watch_fn fn);

/* What a device reads or writes at a bus address that dma_alloc_coherent
 * or dma_map_single gave its driver: 0, or -14 (EFAULT) when no one such
 * block holds the whole range. */
int host_dma_read(uint32_t bus, void *buf, unsigned long len);
int host_dma_write(uint32_t bus, const void *buf, unsigned long len);

/* ---- Poll and memory maps ----------------------------------------------
 * host_poll gives the mask of events (POLLIN 0x1, POLLOUT 0x4, POLLERR
 * 0x8, POLLHUP 0x10, ...) the file's poll operation reports now, without
 * waiting; 0x145 (in and out) for a file without one, 0x18 for a device
 * or entry removed since the open; -9 for a descriptor not open.
 * host_mmap runs the file's mmap operation on an area of length bytes (a
 * whole number of 4096-byte pages) from page pgoff of the file, shared,
 * writable or not, and gives its result: 0, -19 (ENODEV) for a file
 * without mmap, -13 for a file not opened for that access, -22 for a
 * length of no whole page, -75 (EOVERFLOW) for pages past the largest
 * offset, -9 for a descriptor not open, or the driver's error.  *pfn is
 * the page frame the driver mapped at the area's start
 * (remap_pfn_range), ~0 for none.  The area is a record only: it is
 * closed again at once (the driver's vm close runs).
 *
 * host_mmap_view maps the area into the calling process as a program's
 * mmap would, and leaves it mapped: *addr is its start (null on
 * failure).  The pages the driver mapped from a dma_alloc_coherent block
 * or a kmalloc block of a page or more show the same bytes, shared, with
 * no copy: what the driver or its device (host_dma_write) writes is read
 * there, and what the test writes there the driver and the device read.
 * Results as host_mmap's, and -6 (ENXIO) when the driver mapped frames
 * that no such memory backs (a register block, a frame it made up), the
 * area then closed again.  Pages of the area the driver mapped nothing
 * at are not to be touched, as a program's would fault.
 *
 * host_munmap unmaps [addr, addr + length) of the views, as munmap does:
 * an area cut in two or cut short is split first (the driver's vm open
 * runs on each new part), then the parts inside are closed (its vm
 * close).  An area holds its file: the file's release runs once its
 * last descriptor is closed and its last area is gone.  0, or -22 for
 * an address of no whole page or a length of 0.  host_mmap_areas is the
 * number of the kit's areas mapped now.  A reset closes them all. */
int host_poll(int fd);
/* host_poll_wait waits as poll(2) does on the one file: until its poll
 * operation reports one of events (or POLLERR, POLLHUP), for at most
 * timeout_ms (negative: no limit) on the machine's clock, whose virtual
 * time moves on to the next event while the caller waits.  The events
 * found, 0 when the time ran out, -4 (EINTR) for a signal, -9 for a
 * descriptor not open.  A file without a poll operation is ready at
 * once (0x145).
 * host_poll_watch runs the file's poll operation with a table that puts
 * an entry on every wait queue it names: each wake-up of one of them
 * calls wake(arg) in the waking thread, under the queue's lock, so that
 * wake must only take note (write to a pipe, set a flag).  It gives the
 * mask and, in *watch, the watch, which host_poll_watch_mask asks the
 * mask again through (no new entries) and host_poll_watch_end ends: no
 * call of wake follows its return.  A watch holds the file: its release
 * waits for the watch's end.  *watch is null for a file without a poll
 * (it never wakes) and on an error (-9).  With events (not 0) the watch
 * is a program's wait for them: while the mask has none of them it counts
 * as a program's task asleep, so that virtual time moves on meanwhile,
 * and a wake-up counts it woken until host_poll_watch_mask finds none of
 * them again or the watch ends. */
int host_poll_wait(int fd, int events, long timeout_ms);
typedef void (*host_poll_wake_fn)(void *arg);
struct host_poll_watch;
int host_poll_watch(int fd, int events, host_poll_wake_fn wake, void *arg,
		    struct host_poll_watch **watch);
int host_poll_watch_mask(struct host_poll_watch *watch);
void host_poll_watch_end(struct host_poll_watch *watch);

/* ---- Asynchronous notice -----------------------------------------------
 * What fcntl(2) does to a file's asynchronous notice: host_fasync sets
 * (on 1) or clears (0) O_ASYNC as F_SETFL does, through the file's fasync
 * operation (whose error it gives; a file without one just takes the
 * flag), and on -1 asks whether it is set (1 or 0).  host_fsetown names
 * the process the driver's kill_fasync signals, as F_SETOWN does (a
 * process group when negative, none when 0); host_fsetsig the signal, as
 * F_SETSIG does (0: SIGIO; -22 past 64).  The signal goes to that process
 * by kill(2): a test names its own process.  -9 for a descriptor not
 * open. */
int host_fasync(int fd, int on);
int host_fsetown(int fd, int pid);
int host_fsetsig(int fd, int sig);
int host_mmap(int fd, unsigned long length, unsigned long pgoff, int writable,
	      unsigned long *pfn);
int host_mmap_view(int fd, unsigned long length, unsigned long pgoff,
		   int writable, void **addr);
int host_munmap(void *addr, unsigned long length);
int host_mmap_areas(void);

/* ---- Signals -----------------------------------------------------------
 * host_signal sends signal sig (1 to 64) to the task of the thread whose
 * id (gettid) is tid, a thread that has called into the kit: from then on
 * signal_pending() is true for that task alone (fatal_signal_pending()
 * too for SIGKILL, 9), a driver's interruptible wait (wait_event_
 * interruptible, a completion's, mutex_lock_interruptible, msleep_
 * interruptible) is broken at once, and a killable one by SIGKILL.  The
 * driver's call then gives its own result, -512 (ERESTARTSYS) for the
 * usual wait, which a program sees as EINTR or as the call restarted
 * (SA_RESTART).  The signal stays pending until the task's call on a file
 * returns, or host_signal_clear on its thread: a signal sent before the
 * call breaks its first wait.  No handler runs: the kit has none.
 * Returns 0, -3 (ESRCH) for no such task, -22 for another number.
 * host_sleep_watch's fn runs on a thread that calls into the kit as its
 * task goes to sleep in the kernel (asleep 1) and when it is back (0);
 * null for none.  A reset keeps it. */
typedef void (*host_sleep_watch_fn)(int asleep);
int host_signal(int tid, int sig);
void host_signal_clear(void);
void host_sleep_watch(host_sleep_watch_fn fn);

/* ---- Trace -------------------------------------------------------------
 * host_trace_start records what the machine does into path, in the
 * trace-event JSON format that the common trace viewers open: every kit
 * call on a node and the driver operation it ran (arguments, result,
 * duration), kernel log lines, module loads, driver probes and removes,
 * register accesses on a track per device, lock waits.  Times are the
 * machine's: while host_time_set holds the time of day, the trace's clock
 * starts there and moves one microsecond per event, so that a scripted
 * run writes the same file every time.  Returns 0, -16 while a recording
 * runs, -22 for a null or empty path, or the error of making the file.
 * host_trace_stop finishes the file and closes it: 0, -2 when none runs,
 * -5 when the file could not be written whole.  A reset keeps a
 * recording running; a program that exits while recording finishes its
 * file. */
int host_trace_start(const char *path);
int host_trace_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_HOST_H */
