/*
 * Files as the kit opens them: the open's flags and the node's mode
 * against the caller, what each access mode allows, O_PATH, the flags and
 * mode a driver's open finds, stat of a descriptor and of a path, seeks
 * and reads at an offset, the misc minors, the nodes listed, and the
 * descriptor table's numbers.  A probe driver with every operation, on a
 * misc device and a proc entry of its own, counts what reaches it.
 */
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "linux/errno.h"
#include "linux/miscdevice.h"
#include "linux/proc_fs.h"
#include "media_process_testing.h"
#include "support/host_fixture.h"

namespace
{

/* What reached the probe. */
struct probe_calls {
	int opens = 0;
	int releases = 0;
	int reads = 0;
	int writes = 0;
	int ioctls = 0;
	// A test sets this to a negative error to make the open fail; probe_open has already counted
	// the call by then, so opens includes the failed ones.
	int open_result = 0; /* what its open returns */
	unsigned open_flags = 0;
	fmode_t open_mode = 0;
	// What private_data held when the open was entered, before a driver would put its own pointer
	// there.
	void *open_private = nullptr;
	// Starts at -1, a position that a read at a refused negative offset could not leave either, so
	// a value of 0 or more shows that a read arrived.
	loff_t read_pos = -1;
	unsigned read_flags = 0;
};
// One set of counters for both of the probe's nodes. SetUp replaces it before a test, and a test
// that checks several opens in a row has to replace it between them.
probe_calls probe;

// Saves what the file held on entry, then gives the result the test chose. The saving comes first,
// so that a refused open leaves its record as well.
int probe_open(struct inode *inode, struct file *file)
{
	(void)inode;
	probe.opens++;
	probe.open_flags = file->f_flags;
	probe.open_mode = file->f_mode;
	probe.open_private = file->private_data;
	return probe.open_result;
}

int probe_release(struct inode *inode, struct file *file)
{
	(void)inode;
	(void)file;
	probe.releases++;
	return 0;
}

// Leaves the buffer untouched and claims the whole count, so callers may check the result and the
// position but not the bytes. The position is saved before it moves: a read of 4 at 9 records 9
// and leaves 13.
ssize_t probe_read(struct file *file, char __user *buf, size_t count,
		   loff_t *pos)
{
	(void)buf;
	probe.reads++;
	probe.read_pos = *pos;
	probe.read_flags = file->f_flags;
	*pos += (loff_t)count;
	return (ssize_t)count;
}

// Works as probe_read does, but saves no position: a test can see a write's offset only through
// its result and through where the file's own position stays.
ssize_t probe_write(struct file *file, const char __user *buf, size_t count,
		    loff_t *pos)
{
	(void)file;
	(void)buf;
	probe.writes++;
	*pos += (loff_t)count;
	return (ssize_t)count;
}

long probe_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	(void)file;
	(void)cmd;
	(void)arg;
	probe.ioctls++;
	// Neither 0 nor a negative error, so a caller can tell the driver's own answer from one that
	// the kit gave before reaching it.
	return 7;
}

// Serves the misc device and the proc entry alike, so both count into the same record. The missing
// llseek is deliberate: the seek tests look at the default that such a file gets.
const struct file_operations probe_fops = {
	.owner = nullptr,
	.llseek = nullptr,
	.read = probe_read,
	.write = probe_write,
	.unlocked_ioctl = probe_ioctl,
	.open = probe_open,
	.release = probe_release,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

// The tests leave it registered when they return, so it needs storage that outlives a test's body.
// Its address matters too: a misc open is expected to find it in private_data.
struct miscdevice probe_dev;
struct proc_dir_entry *probe_pde;

class Files : public HostTest
{
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		probe = probe_calls();
		// Written afresh for each test because a registration replaces MISC_DYNAMIC_MINOR with the
		// minor it gave. A stale 63 would otherwise ask for that number as a fixed minor the next
		// time.
		probe_dev = { MISC_DYNAMIC_MINOR, "probe", &probe_fops, 0 };
	}
	/* The probe at /dev/probe and /proc/probe, the entry's mode and
	 * owner as given. */
	void register_probe(umode_t dev_mode = 0, mode_t proc_mode = 0644,
			    uid_t owner = 0, gid_t group = 0)
	{
		// Goes in ahead of the registration that makes the node. A mode of 0 leaves the choice to
		// the misc layer, and the node then shows 0600.
		probe_dev.mode = dev_mode;
		// A failed ASSERT returns from this helper alone; the test that called it goes on to its
		// next statement.
		ASSERT_EQ(misc_register(&probe_dev), 0);
		probe_pde =
			proc_create("probe", proc_mode, nullptr, &probe_fops);
		ASSERT_NE(probe_pde, nullptr);
		// proc_create takes no owner, so the ids are written into the entry afterwards, before the
		// test opens it.
		probe_pde->uid = owner;
		probe_pde->gid = group;
	}
};

/* One open by a caller, and what the descriptor allows. */
struct open_row {
	const char *what;
	// Has to be the dev or proc array itself for a probe node, not a literal with the same text:
	// the test compares the pointers.
	const char *path;
	int flags;
	int open_ret = 0; /* 0: a descriptor */
	// The defaults describe root opening for reading and writing: 8 is the whole of the test's
	// buffer and 7 is probe_ioctl's answer. A row names just what differs from that.
	long read_ret = 8, write_ret = 8, ioctl_ret = 7;
	int opens = 1;	  /* open operations run */
	int releases = 1; /* release operations run, by the close or the open */
	umode_t dev_mode = 0;
	mode_t proc_mode = 0644;
	uid_t owner = 0, group = 0; /* the proc entry's */
	uid_t uid = 0, gid = 0;	    /* the caller's */
};

// Kept as named arrays because the tests tell the two nodes apart by address, as in path == dev.
const char dev[] = "/dev/probe";
const char proc[] = "/proc/probe";
// Joins O_PATH with flags that would each matter to an ordinary open. The row that uses it expects
// the same results as O_PATH alone.
const int rdwr_path = O_PATH | O_RDWR | O_TRUNC | O_CREAT | O_APPEND;

// Permission rows pick one class of bits and stop there. With mode 0066, owner 1000 and caller
// 1000, the owner's digit is 0, so the open fails though others could read; with 0604 and group
// 50, a caller of gid 50 meets the middle 0 in the same way. Rows refused before the driver's open
// set opens and releases to 0. The O_DIRECT row keeps both at 1, since that refusal comes after
// the open has run and a release has to undo it.
const open_row open_rows[] = {
	{ .what = "read only",
	  .path = dev,
	  .flags = O_RDONLY,
	  .write_ret = -EBADF },
	{ .what = "write only",
	  .path = dev,
	  .flags = O_WRONLY,
	  .read_ret = -EBADF },
	{ .what = "read and write", .path = dev, .flags = O_RDWR },
	{ .what = "access mode 3 for ioctls only",
	  .path = dev,
	  .flags = 3,
	  .read_ret = -EBADF,
	  .write_ret = -EBADF },
	{ .what = "O_PATH runs no open",
	  .path = dev,
	  .flags = O_PATH,
	  .read_ret = -EBADF,
	  .write_ret = -EBADF,
	  .ioctl_ret = -EBADF,
	  .opens = 0,
	  .releases = 0 },
	{ .what = "O_PATH drops the other flags",
	  .path = proc,
	  .flags = rdwr_path,
	  .read_ret = -EBADF,
	  .write_ret = -EBADF,
	  .ioctl_ret = -EBADF,
	  .opens = 0,
	  .releases = 0 },
	{ .what = "O_PATH checks no mode",
	  .path = proc,
	  .flags = O_PATH,
	  .read_ret = -EBADF,
	  .write_ret = -EBADF,
	  .ioctl_ret = -EBADF,
	  .opens = 0,
	  .releases = 0,
	  .proc_mode = 0200,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "O_DIRECTORY",
	  .path = dev,
	  .flags = O_DIRECTORY,
	  .open_ret = -ENOTDIR,
	  .opens = 0,
	  .releases = 0 },
	{ .what = "O_CREAT of a node that is there",
	  .path = proc,
	  .flags = O_CREAT | O_RDONLY,
	  .write_ret = -EBADF },
	{ .what = "O_CREAT with O_EXCL",
	  .path = dev,
	  .flags = O_CREAT | O_EXCL | O_RDWR,
	  .open_ret = -EEXIST,
	  .opens = 0,
	  .releases = 0 },
	{ .what = "O_CREAT of a device that is not there",
	  .path = "/dev/none",
	  .flags = O_CREAT | O_RDWR,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0 },
	{ .what = "O_CREAT of a proc entry that is not there",
	  .path = "/proc/none",
	  .flags = O_CREAT | O_RDWR,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0 },
	{ .what = "O_CREAT elsewhere",
	  .path = "/tmp/none",
	  .flags = O_CREAT | O_RDWR,
	  .open_ret = -ENOENT,
	  .opens = 0,
	  .releases = 0 },
	{ .what = "O_DIRECT opens and releases",
	  .path = dev,
	  .flags = O_DIRECT | O_RDWR,
	  .open_ret = -EINVAL },
	{ .what = "unknown flags are dropped",
	  .path = dev,
	  .flags = O_RDWR | 0x40000000 },
	{ .what = "a device is its owner root's by default",
	  .path = dev,
	  .flags = O_RDONLY,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "a device of mode 0666",
	  .path = dev,
	  .flags = O_RDWR,
	  .dev_mode = 0666,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "a device of mode 0644 not written by others",
	  .path = dev,
	  .flags = O_WRONLY,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .dev_mode = 0644,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "root writes whatever the mode",
	  .path = proc,
	  .flags = O_RDWR,
	  .proc_mode = 0200 },
	{ .what = "others read 0644",
	  .path = proc,
	  .flags = O_RDONLY,
	  .write_ret = -EBADF,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "others do not write 0644",
	  .path = proc,
	  .flags = O_WRONLY,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "others do not read and write 0644",
	  .path = proc,
	  .flags = O_RDWR,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "access mode 3 needs read and write",
	  .path = proc,
	  .flags = 3,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "the owner reads and writes 0600",
	  .path = proc,
	  .flags = O_RDWR,
	  .proc_mode = 0600,
	  .owner = 1000,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "the owner has the owner's bits only",
	  .path = proc,
	  .flags = O_RDONLY,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .proc_mode = 0066,
	  .owner = 1000,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "the group reads and writes 0060",
	  .path = proc,
	  .flags = O_RDWR,
	  .proc_mode = 0060,
	  .group = 50,
	  .uid = 1000,
	  .gid = 50 },
	{ .what = "the group has the group's bits only",
	  .path = proc,
	  .flags = O_RDONLY,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .proc_mode = 0604,
	  .group = 50,
	  .uid = 1000,
	  .gid = 50 },
	{ .what = "truncating needs write",
	  .path = proc,
	  .flags = O_RDONLY | O_TRUNC,
	  .open_ret = -EACCES,
	  .opens = 0,
	  .releases = 0,
	  .proc_mode = 0444,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "O_NOATIME by another than the owner",
	  .path = proc,
	  .flags = O_RDONLY | O_NOATIME,
	  .open_ret = -EPERM,
	  .opens = 0,
	  .releases = 0,
	  .uid = 1000,
	  .gid = 1000 },
	{ .what = "O_NOATIME by the owner",
	  .path = proc,
	  .flags = O_RDONLY | O_NOATIME,
	  .write_ret = -EBADF,
	  .owner = 1000,
	  .uid = 1000,
	  .gid = 1000 },
};

using OpenFlags = ::testing::WithParamInterface<open_row>;
// TEST_P needs the parameter interface and the rows need register_probe and fresh counters, so the
// fixture inherits from both.
class FilesOpen : public Files, public OpenFlags
{
};

TEST_P(FilesOpen, GiveWhatTheFlagsAndTheModeAllow)
{
	const open_row &row = GetParam();
	register_probe(row.dev_mode, row.proc_mode, row.owner, row.group);
	// Comes after the registration, so the nodes are set up first and the opens below are what
	// this caller is judged on.
	host_cred_set(row.uid, row.gid);
	char buf[8] = {};

	int fd = host_open_flags(row.path, row.flags);
	// A row with an expected error has no descriptor to work on, so the operations are skipped and
	// just the counters are checked.
	if (row.open_ret) {
		EXPECT_EQ(fd, row.open_ret);
	} else {
		// Descriptors start at 3; 0, 1 and 2 are not given out.
		ASSERT_GE(fd, 3);
		EXPECT_EQ(host_read(fd, buf, sizeof(buf)), row.read_ret);
		EXPECT_EQ(host_write(fd, buf, sizeof(buf)), row.write_ret);
		EXPECT_EQ(host_ioctl(fd, 0x1234, 0), row.ioctl_ret);
		// Has to come before the counters are compared, because on a successful row it is the
		// close that runs the release.
		EXPECT_EQ(host_close(fd), 0);
	}
	EXPECT_EQ(probe.opens, row.opens);
	EXPECT_EQ(probe.releases, row.releases);
	const bool opened = row.open_ret == 0;
	// A positive expected result means the call reached the probe, a negative one that it was
	// refused earlier. For the write-only row read_ret is -EBADF, so reads must stay 0 while
	// writes is 1.
	EXPECT_EQ(probe.reads, opened && row.read_ret > 0 ? 1 : 0);
	EXPECT_EQ(probe.writes, opened && row.write_ret > 0 ? 1 : 0);
	EXPECT_EQ(probe.ioctls, opened && row.ioctl_ret > 0 ? 1 : 0);
	/* A failed open leaves its number free. */
	int next = host_open_flags(row.path, O_PATH);
	// O_PATH asks for no permission, so this open works for the row's caller whatever the mode,
	// and it gets 3 if the first open gave its number back. Paths that name no probe node are left
	// out, as nothing can be opened there.
	if (row.path == dev || row.path == proc) {
		EXPECT_EQ(next, 3);
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, FilesOpen, ::testing::ValuesIn(open_rows),
			 row_name<open_row>);

/* The flags and mode a driver's open finds in the file. */
TEST_F(Files, TheOpenSeesTheFlagsAndModeItWasGiven)
{
	register_probe();
	// These bits are expected whatever the access mode, even for mode 3, which may neither read
	// nor write. A file loses them when its driver's open says that it cannot seek.
	const fmode_t seek_modes = FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
	const struct {
		// The access bits follow (flags + 1) & 3: O_RDONLY is 0 and gives 1, FMODE_READ; O_WRONLY
		// gives 2, FMODE_WRITE; O_RDWR gives 3, both; 3 gives 0, neither. Flags that matter to the
		// open alone, such as O_CREAT, O_TRUNC and O_CLOEXEC, are gone from f_flags, while
		// O_NONBLOCK, O_APPEND and O_SYNC stay.
		int flags;
		unsigned f_flags;
		fmode_t f_mode;
	} cases[] = {
		{ O_RDONLY, O_RDONLY, FMODE_READ | seek_modes },
		{ O_WRONLY, O_WRONLY, FMODE_WRITE | seek_modes },
		{ O_RDWR, O_RDWR, FMODE_READ | FMODE_WRITE | seek_modes },
		{ 3, 3, seek_modes },
		{ O_RDWR | O_NONBLOCK, O_RDWR | O_NONBLOCK,
		  FMODE_READ | FMODE_WRITE | seek_modes },
		{ O_WRONLY | O_APPEND, O_WRONLY | O_APPEND,
		  FMODE_WRITE | seek_modes },
		{ O_RDONLY | O_CLOEXEC | O_CREAT | O_TRUNC | O_NOCTTY, O_RDONLY,
		  FMODE_READ | seek_modes },
		{ O_RDONLY | O_SYNC | O_NOFOLLOW,
		  O_RDONLY | O_SYNC | O_NOFOLLOW, FMODE_READ | seek_modes },
		{ O_RDWR | 0x40000000, O_RDWR,
		  FMODE_READ | FMODE_WRITE | seek_modes },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message()
			     << "flags 0" << std::oct << c.flags);
		for (const char *path : { dev, proc }) {
			SCOPED_TRACE(path);
			// Without a fresh record, values left by the previous open could satisfy the checks
			// even if this one never reached the probe.
			probe = probe_calls();
			int fd = host_open_flags(path, c.flags);
			ASSERT_GE(fd, 0);
			EXPECT_EQ(probe.open_flags, c.f_flags);
			EXPECT_EQ(probe.open_mode, c.f_mode);
			/* A misc device's open finds its device, as the
			 * kernel's misc layer gives it. */
			EXPECT_EQ(probe.open_private,
				  path == dev ? &probe_dev : nullptr);
			EXPECT_EQ(host_close(fd), 0);
		}
	}
}

TEST_F(Files, FionbioSetsNonblockForTheFileOnly)
{
	register_probe();
	int fd = host_open_flags(dev, O_RDWR);
	ASSERT_GE(fd, 0);
	char buf[1];
	int on = 1, off = 0;
	EXPECT_EQ(host_ioctl(fd, 0x5421 /* FIONBIO */, (unsigned long)&on), 0);
	EXPECT_EQ(host_read(fd, buf, 1), 1);
	// The probe copies f_flags at each read, so this sees the flag as the ioctl left it on the
	// open file, not as the open set it.
	EXPECT_EQ(probe.read_flags, (unsigned)(O_RDWR | O_NONBLOCK));
	EXPECT_EQ(host_ioctl(fd, 0x5421, (unsigned long)&off), 0);
	EXPECT_EQ(host_read(fd, buf, 1), 1);
	EXPECT_EQ(probe.read_flags, (unsigned)O_RDWR);
	// 16 is an address in the first page, which is not mapped, so fetching the int fails.
	EXPECT_EQ(host_ioctl(fd, 0x5421, 16), -EFAULT);
	EXPECT_EQ(host_ioctl(fd, 0x5451 /* FIOCLEX */, 0), 0);
	EXPECT_EQ(host_ioctl(fd, 0x5450 /* FIONCLEX */, 0), 0);
	/* No file has the operation that asynchronous notice needs. */
	EXPECT_EQ(host_ioctl(fd, 0x5452 /* FIOASYNC */, (unsigned long)&on),
		  -ENOTTY);
	// Turning notice off when it is already off changes nothing, so it succeeds even though the
	// file lacks the operation that turning it on needs.
	EXPECT_EQ(host_ioctl(fd, 0x5452, (unsigned long)&off), 0);
	/* The size in bytes, of regular files only. */
	EXPECT_EQ(host_ioctl(fd, 0x5460 /* FIOQSIZE */, (unsigned long)buf),
		  -ENOTTY);
	int pfd = host_open_flags(proc, O_RDONLY);
	// Starts at -1 so that the 0 expected below proves the size was written and not merely left
	// alone.
	long long bytes = -1;
	EXPECT_EQ(host_ioctl(pfd, 0x5460, (unsigned long)&bytes), 0);
	EXPECT_EQ(bytes, 0);
	EXPECT_EQ(probe.ioctls, 0) << "the kernel answers these itself";
	EXPECT_EQ(host_close(pfd), 0);
	EXPECT_EQ(host_close(fd), 0);
}

bool operator==(const struct host_stat &a, const struct host_stat &b)
{
	// Compares the raw bytes, any padding included, so two records are equal only if the kit fills
	// the whole structure in the same way each time.
	return memcmp(&a, &b, sizeof(a)) == 0;
}

TEST_F(Files, StatReportsTheNodesAsTheKernelMadeThem)
{
	// Fixed before the nodes are made, so that their times are known: 1000 s and 250 microseconds,
	// which the stat gives as 250000 ns.
	host_time_set(1000, 250);
	register_probe(0, 0640, 7, 8);
	// Written straight into the entry, as a driver would do it; the stat is expected to report it
	// although the probe has no data of that length.
	probe_pde->size = 123;
	struct host_stat d, p;
	ASSERT_EQ(host_stat(dev, &d), 0);
	EXPECT_EQ(d.mode, (uint32_t)(S_IFCHR | 0600));
	EXPECT_EQ(d.rdev_major, 10u);
	EXPECT_EQ(d.rdev_minor, 63u) << "the first dynamic minor";
	EXPECT_EQ(d.nlink, 1u);
	EXPECT_EQ(d.uid, 0u);
	EXPECT_EQ(d.gid, 0u);
	EXPECT_EQ(d.size, 0);
	EXPECT_EQ(d.dev_major, 0u);
	EXPECT_EQ(d.dev_minor, 5u);
	EXPECT_EQ(d.blksize, 4096u);
	EXPECT_EQ(d.blocks, 0);
	EXPECT_GE(d.ino, 1u);
	EXPECT_EQ(d.mtime_sec, 1000);
	EXPECT_EQ(d.mtime_nsec, 250000u);
	EXPECT_EQ(d.ctime_sec, 1000);
	EXPECT_EQ(d.atime_sec, 1000);

	ASSERT_EQ(host_stat(proc, &p), 0);
	EXPECT_EQ(p.mode, (uint32_t)(S_IFREG | 0640));
	EXPECT_EQ(p.rdev_major, 0u);
	EXPECT_EQ(p.rdev_minor, 0u);
	EXPECT_EQ(p.uid, 7u);
	EXPECT_EQ(p.gid, 8u);
	EXPECT_EQ(p.size, 123);
	EXPECT_EQ(p.dev_minor, 3u);
	EXPECT_EQ(p.blksize, 1024u);
	/* After the kernel's own two, /proc/interrupts and /proc/iomem. */
	EXPECT_EQ(p.ino, 0xF0000002u);
	EXPECT_EQ(p.mtime_sec, 1000);
	EXPECT_EQ(probe.opens, 0) << "a stat opens nothing";

	/* A descriptor's node is the path's, O_PATH ones too. */
	for (int flags : { O_RDONLY, O_PATH }) {
		int dfd = host_open_flags(dev, flags);
		int pfd = host_open_flags(proc, flags);
		struct host_stat fd_d, fd_p;
		EXPECT_EQ(host_fstat(dfd, &fd_d), 0);
		EXPECT_EQ(host_fstat(pfd, &fd_p), 0);
		EXPECT_TRUE(fd_d == d);
		EXPECT_TRUE(fd_p == p);
		EXPECT_EQ(host_close(dfd), 0);
		EXPECT_EQ(host_close(pfd), 0);
	}

	struct host_stat none;
	EXPECT_EQ(host_stat("/dev/none", &none), -ENOENT);
	EXPECT_EQ(host_stat("/proc/probe/", &none), -ENOENT);
	EXPECT_EQ(host_stat(nullptr, &none), -EFAULT);
	// The path is good here, so the error can come from the missing result pointer alone.
	EXPECT_EQ(host_stat(dev, nullptr), -EFAULT);
	// The loop above closed its descriptors, so 3, the first number it used, is free again.
	EXPECT_EQ(host_fstat(3, &none), -EBADF);
	EXPECT_EQ(host_fstat(-1, &none), -EBADF);
}

TEST_F(Files, TheModulesNodesAndTheirModes)
{
	ASSERT_EQ(host_module_load(), 0);
	// From here an empty log is the evidence that no open operation ran, so what the load printed
	// has to go first.
	host_log_clear();
	ASSERT_EQ(media_fake_register_src(0x100, 1920, 1080), 0);
	struct host_stat d, p;
	ASSERT_EQ(host_stat(MEDIA_DEVICE_PATH, &d), 0);
	ASSERT_EQ(host_stat(MEDIA_PROC_PATH, &p), 0);
	EXPECT_EQ(d.mode, (uint32_t)(S_IFCHR | 0600));
	EXPECT_EQ(d.rdev_major, 10u);
	EXPECT_EQ(d.rdev_minor, 63u);
	EXPECT_EQ(p.mode, (uint32_t)(S_IFREG | 0644));
	EXPECT_STREQ(host_log(), "") << "a stat runs no open";
	media_bind_param q = { 0x100, 0 };
	EXPECT_EQ(media_getbind(&q), 0) << "the channel is still registered";

	/* The status file's mode holds for others than root. */
	host_cred_set(1000, 1000);
	// host_open asks for writing too, which 0644 denies to others; the O_RDONLY open below
	// succeeds for the same caller.
	EXPECT_EQ(host_open(MEDIA_PROC_PATH), -EACCES);
	EXPECT_EQ(host_open(MEDIA_DEVICE_PATH), -EACCES);
	int fd = host_open_flags(MEDIA_PROC_PATH, O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_GT(read_all(fd).size(), 0u);
	EXPECT_EQ(host_close(fd), 0);
	host_cred_set(0, 0);

	/* An O_PATH descriptor holds no module: the unload goes on, and the
	 * descriptor keeps its node's record. */
	int path_fd = host_open_flags(MEDIA_DEVICE_PATH, O_PATH);
	ASSERT_GE(path_fd, 0);
	EXPECT_STREQ(host_log(), "") << "no open operation ran";
	EXPECT_EQ(host_module_unload(), 0);
	struct host_stat kept;
	EXPECT_EQ(host_fstat(path_fd, &kept), 0);
	EXPECT_TRUE(kept == d);
	EXPECT_EQ(host_stat(MEDIA_DEVICE_PATH, &kept), -ENOENT);
	EXPECT_EQ(host_close(path_fd), 0);
}

/* One seek after the other on one file, with the position reached. */
struct seek_step {
	long long offset;
	int whence;
	// The position reached, or a negative error, in which case the position stays where it was.
	long long ret;
};

TEST_F(Files, SeeksByTheDefaultOfAFileWithoutLlseek)
{
	register_probe();
	// The order matters, as each step starts from where the last success left the file. 5 and then
	// +3 give 8; -10 from there would be -2 and is refused, and 8 stays. At LLONG_MAX one more
	// would overflow and is refused as well. The last step leaves 9 for the read that follows.
	const seek_step steps[] = {
		{ 5, SEEK_SET, 5 },	   { 3, SEEK_CUR, 8 },
		{ 0, SEEK_CUR, 8 },	   { -10, SEEK_CUR, -EINVAL },
		{ 4, SEEK_END, 4 }, /* from the size, 0 */
		{ -1, SEEK_END, -EINVAL }, { -1, SEEK_SET, -EINVAL },
		{ 0, 3, -EINVAL },	   { 0, 4, -EINVAL },
		{ 0, -1, -EINVAL },	   { LLONG_MAX, SEEK_SET, LLONG_MAX },
		{ 1, SEEK_CUR, -EINVAL },  { 9, SEEK_SET, 9 },
	};
	int fd = host_open_flags(dev, O_RDWR);
	ASSERT_GE(fd, 0);
	for (const seek_step &s : steps) {
		SCOPED_TRACE(testing::Message() << s.offset << " " << s.whence);
		EXPECT_EQ(host_lseek(fd, s.offset, s.whence), s.ret);
	}
	/* The read is at the position, and moves it. */
	char buf[4];
	EXPECT_EQ(host_read(fd, buf, 4), 4);
	EXPECT_EQ(probe.read_pos, 9);
	EXPECT_EQ(host_lseek(fd, 0, SEEK_CUR), 13);
	/* pread and pwrite at their own offset, the position left alone. */
	EXPECT_EQ(host_pread(fd, buf, 4, 100), 4);
	// The probe is handed the offset of the call, 100, and moves a copy of it; the file's own
	// position is still the 13 that the read left.
	EXPECT_EQ(probe.read_pos, 100);
	EXPECT_EQ(host_pwrite(fd, buf, 4, 200), 4);
	EXPECT_EQ(host_lseek(fd, 0, SEEK_CUR), 13);
	EXPECT_EQ(host_pread(fd, buf, 4, -1), -EINVAL);
	EXPECT_EQ(host_pwrite(fd, buf, 4, -1), -EINVAL);
	EXPECT_EQ(host_pread(-1, buf, 4, -1), -EINVAL) << "the offset first";
	EXPECT_EQ(host_pread(99, buf, 4, 0), -EBADF);
	EXPECT_EQ(host_close(fd), 0);

	int wfd = host_open_flags(dev, O_WRONLY);
	int pfd = host_open_flags(dev, O_PATH);
	EXPECT_EQ(host_pread(wfd, buf, 4, 0), -EBADF);
	EXPECT_EQ(host_pwrite(wfd, buf, 4, 0), 4);
	EXPECT_EQ(host_pread(pfd, buf, 4, 0), -EBADF);
	EXPECT_EQ(host_lseek(pfd, 0, SEEK_SET), -EBADF);
	EXPECT_EQ(host_close(wfd), 0);
	EXPECT_EQ(host_close(pfd), 0);
}

/* A device whose open makes it unseekable, and one with its own seek. */
int unseekable_open(struct inode *inode, struct file *file)
{
	// Clears the seek, pread and pwrite bits in f_mode. They are set before the driver's open
	// runs, so clearing them here is what makes the later calls fail with -ESPIPE.
	return nonseekable_open(inode, file);
}

// Doubles the offset so that its result cannot be taken for the default's: 21 from the end of an
// empty file would give 21, and this gives 42. It stores the position itself, which is where the
// next read starts.
loff_t doubling_llseek(struct file *file, loff_t offset, int whence)
{
	(void)whence;
	file->f_pos = offset * 2;
	return file->f_pos;
}

// Its llseek is null just as the probe's is, so the difference in behaviour comes from the open
// alone.
const struct file_operations unseekable_fops = {
	.owner = nullptr,
	.llseek = nullptr,
	.read = probe_read,
	.write = probe_write,
	.unlocked_ioctl = nullptr,
	.open = unseekable_open,
	.release = nullptr,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

const struct file_operations own_seek_fops = {
	.owner = nullptr,
	.llseek = doubling_llseek,
	.read = probe_read,
	.write = nullptr,
	.unlocked_ioctl = nullptr,
	.open = nullptr,
	.release = nullptr,
	.poll = nullptr,
	.mmap = nullptr,
	.fasync = nullptr,
};

TEST_F(Files, SeeksOfUnseekableFilesAndOfAFilesOwnLlseek)
{
	struct miscdevice unseekable = { MISC_DYNAMIC_MINOR, "unseekable",
					 &unseekable_fops, 0 };
	struct miscdevice own = { MISC_DYNAMIC_MINOR, "own", &own_seek_fops,
				  0 };
	ASSERT_EQ(misc_register(&unseekable), 0);
	ASSERT_EQ(misc_register(&own), 0);
	char buf[4];

	int fd = host_open_flags("/dev/unseekable", O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(host_lseek(fd, 0, SEEK_SET), -ESPIPE);
	EXPECT_EQ(host_lseek(fd, 0, 7), -EINVAL) << "the whence first";
	EXPECT_EQ(host_pread(fd, buf, 4, 0), -ESPIPE);
	EXPECT_EQ(host_pwrite(fd, buf, 4, 0), -ESPIPE);
	// A plain read names no offset, so it still works on a file that cannot seek.
	EXPECT_EQ(host_read(fd, buf, 4), 4);
	EXPECT_EQ(host_close(fd), 0);

	fd = host_open_flags("/dev/own", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(host_lseek(fd, 21, SEEK_END), 42);
	EXPECT_EQ(host_read(fd, buf, 4), 4);
	EXPECT_EQ(probe.read_pos, 42);
	EXPECT_EQ(host_close(fd), 0);
	// Both devices live on this function's stack, so their registrations have to end before it
	// returns.
	EXPECT_EQ(misc_deregister(&unseekable), 0);
	EXPECT_EQ(misc_deregister(&own), 0);
}

TEST_F(Files, AFailedOpenFreesItsNumberAndRunsNoRelease)
{
	register_probe();
	// Stays open through the test, holding number 3, so that the failed opens and the ones after
	// them compete for 4.
	int first = host_open_flags(proc, O_RDONLY);
	ASSERT_EQ(first, 3);
	probe.open_result = -EIO;
	EXPECT_EQ(host_open_flags(dev, O_RDWR), -EIO);
	EXPECT_EQ(host_open_flags(proc, O_RDWR), -EIO);
	// The first open and the two that failed. No release has run, because a driver whose open
	// failed has nothing to release and the first file is still open.
	EXPECT_EQ(probe.opens, 3);
	EXPECT_EQ(probe.releases, 0);
	probe.open_result = 0;
	EXPECT_EQ(host_open_flags(dev, O_RDWR), 4) << "the number is free";
	EXPECT_EQ(host_open_flags(dev, O_RDWR), 5);
}

/* Numbers whose place in their word of the bitmap is 31 or more. */
TEST_F(Files, TheLowestFreeNumberIsReusedPastEveryBitOfAWord)
{
	register_probe();
	std::vector<int> fds;
	for (int i = 0; i < 100; i++) {
		fds.push_back(host_open_flags(dev, O_RDONLY));
		ASSERT_EQ(fds.back(), 3 + i);
	}
	// Listed in rising order, since each reopening takes the lowest free number and so must return
	// them in this same order. 63 and 64, and 95 and 96, lie on either side of a word's edge, and
	// 102 is the last of the hundred.
	const int closed[] = { 40, 63, 64, 94, 95, 96, 97, 102 };
	for (int fd : closed)
		ASSERT_EQ(host_close(fd), 0);
	for (int fd : closed)
		EXPECT_EQ(host_open_flags(dev, O_RDONLY), fd);
	EXPECT_EQ(host_open_flags(dev, O_RDONLY), 103);
	/* Every number once: each descriptor still reaches its own file. */
	std::set<int> open_now;
	for (int fd = 3; fd <= 103; fd++) {
		char c;
		EXPECT_EQ(host_read(fd, &c, 1), 1) << fd;
		open_now.insert(fd);
	}
	EXPECT_EQ(open_now.size(), 101u);
	// The number is checked before the length, so even an empty read into a null buffer fails on a
	// descriptor that was never opened.
	EXPECT_EQ(host_read(104, nullptr, 0), -EBADF);
}

TEST_F(Files, MiscMinorsAreGivenAsTheKernelGivesThem)
{
	const struct file_operations fops = {};
	// Given its full size at once and never resized, because registered devices are known by their
	// addresses in it.
	std::vector<struct miscdevice> devs(70);
	std::vector<std::string> names;
	for (size_t i = 0; i < devs.size(); i++)
		names.push_back("m" + std::to_string(i));
	// Refills slot i and returns it ready to register. The names are all in place before the first
	// call, so the c_str pointers stay good. A slot may be refilled after a refused registration,
	// as slot 7 is, but not while it is registered.
	auto dev_of = [&](size_t i, int minor) -> struct miscdevice *
	{
		devs[i] = { minor, names[i].c_str(), &fops, 0 };
		return &devs[i];
	};
	auto minor_of = [](const char *name) {
		struct host_stat st;
		std::string path = std::string("/dev/") + name;
		return host_stat(path.c_str(), &st) == 0 ? (int)st.rdev_minor
							 : -1;
	};

	// Takes a number inside the dynamic range on purpose, so the numbers given next, 63, 62, 61
	// and 59, have to step over it.
	ASSERT_EQ(misc_register(dev_of(0, 60)), 0);
	for (size_t i = 1; i <= 4; i++)
		ASSERT_EQ(misc_register(dev_of(i, MISC_DYNAMIC_MINOR)), 0);
	/* From the top down, past the fixed minor. */
	EXPECT_EQ(devs[1].minor, 63);
	EXPECT_EQ(devs[2].minor, 62);
	EXPECT_EQ(devs[3].minor, 61);
	EXPECT_EQ(devs[4].minor, 59);
	EXPECT_EQ(minor_of("m0"), 60);
	EXPECT_EQ(minor_of("m4"), 59);

	// 61 was given to devs[3] as a dynamic minor; a fixed request cannot take it over.
	EXPECT_EQ(misc_register(dev_of(5, 61)), -EBUSY) << "a taken minor";
	EXPECT_EQ(misc_register(dev_of(6, 200)), 0) << "a fixed minor kept";
	EXPECT_EQ(minor_of("m6"), 200);
	struct miscdevice same_name = { MISC_DYNAMIC_MINOR, "m1", &fops, 0 };
	EXPECT_EQ(misc_register(&same_name), -EEXIST);
	EXPECT_EQ(misc_register(&devs[1]), -EBUSY) << "registered already";
	// Minors run from 0 to 255, so 256 and -1 are the first values outside on either side.
	EXPECT_EQ(misc_register(dev_of(7, 256)), -EINVAL);
	EXPECT_EQ(misc_register(dev_of(7, -1)), -EINVAL);

	/* A freed dynamic minor is the next one given. */
	EXPECT_EQ(misc_deregister(&devs[2]), 0);
	EXPECT_EQ(devs[2].minor, MISC_DYNAMIC_MINOR) << "asks again next time";
	EXPECT_EQ(misc_deregister(&devs[2]), -EINVAL);
	EXPECT_EQ(minor_of("m2"), -1);
	ASSERT_EQ(misc_register(dev_of(8, MISC_DYNAMIC_MINOR)), 0);
	// 63, 61, 60 and 59 are held, which makes the freed 62 the highest one available.
	EXPECT_EQ(devs[8].minor, 62);

	/* 64 dynamic minors less the fixed 60 and those given. */
	size_t given = 0;
	for (size_t i = 9; i < devs.size(); i++) {
		int ret = misc_register(dev_of(i, MISC_DYNAMIC_MINOR));
		if (ret == -EBUSY)
			break;
		ASSERT_EQ(ret, 0);
		given++;
	}
	// That is 59: devs[1], [3], [4] and [8] hold the four dynamic ones. Slots 9 to 69 make 61
	// attempts, so the loop ends on -EBUSY and not for want of devices.
	EXPECT_EQ(given, 64u - 1 - 4);
}

TEST_F(Files, TheNodesListedAreTheRegisteredOnes)
{
	auto listed = [] {
		std::vector<std::string> paths;
		unsigned n = host_node_count();
		for (unsigned i = 0; i < n; i++) {
			char buf[64];
			long len = host_node_path(i, buf, sizeof(buf));
			// The length does not count the closing null, and it is below 64 for the paths listed
			// here, so none of them is cut.
			EXPECT_EQ(len, (long)strlen(buf));
			paths.push_back(buf);
		}
		return paths;
	};
	/* The kernel's own entries are there from boot, before any a
	 * module makes. */
	const std::string irqs = "/proc/interrupts", iomem = "/proc/iomem";
	EXPECT_EQ(listed(), std::vector<std::string>({ irqs, iomem }));
	ASSERT_EQ(host_module_load(), 0);
	EXPECT_EQ(listed(),
		  std::vector<std::string>(
			  { MEDIA_DEVICE_PATH, irqs, iomem, MEDIA_PROC_PATH }));
	register_probe();
	// Devices are listed ahead of proc entries, each group in the order of registration, so the
	// probe's device comes before /proc/interrupts though that has been there since boot.
	EXPECT_EQ(listed(),
		  std::vector<std::string>({ MEDIA_DEVICE_PATH, dev, irqs,
					     iomem, MEDIA_PROC_PATH, proc }));

	char small[5] = "xxxx";
	// Returns the full length even when the text is cut: five bytes hold four characters and the
	// null, "/dev". A caller can compare the result with its buffer's size to see that it was too
	// short.
	EXPECT_EQ(host_node_path(0, small, sizeof(small)),
		  (long)strlen(MEDIA_DEVICE_PATH));
	EXPECT_STREQ(small, "/dev");
	// With a size of 0 nothing is written, so the buffer may be null and the call just asks for
	// the length.
	EXPECT_EQ(host_node_path(0, nullptr, 0),
		  (long)strlen(MEDIA_DEVICE_PATH));
	// Six nodes are listed at this point, numbered 0 to 5, so 6 is the first index past the end.
	EXPECT_EQ(host_node_path(6, small, sizeof(small)), -ENOENT);
	EXPECT_STREQ(small, "/dev") << "left alone";

	ASSERT_EQ(host_module_unload(), 0);
	EXPECT_EQ(listed(),
		  std::vector<std::string>({ dev, irqs, iomem, proc }));
}

TEST_F(Files, ProcInodeNumbersAreTheLowestFree)
{
	const char *names[] = { "a", "b", "c" };
	for (const char *name : names)
		ASSERT_NE(proc_create(name, 0444, nullptr, &probe_fops),
			  nullptr);
	auto ino_of = [](const char *path) {
		struct host_stat st;
		EXPECT_EQ(host_stat(path, &st), 0) << path;
		return st.ino;
	};
	/* The kernel's own two entries hold the first two. */
	EXPECT_EQ(ino_of("/proc/interrupts"), 0xF0000000u);
	EXPECT_EQ(ino_of("/proc/iomem"), 0xF0000001u);
	EXPECT_EQ(ino_of("/proc/a"), 0xF0000002u);
	EXPECT_EQ(ino_of("/proc/c"), 0xF0000004u);
	// a, b and c hold the numbers ending in 2, 3 and 4. This frees 3, and d must get it rather
	// than 5.
	remove_proc_entry("b", nullptr);
	ASSERT_NE(proc_create("d", 0444, nullptr, &probe_fops), nullptr);
	EXPECT_EQ(ino_of("/proc/d"), 0xF0000003u);

	/* A path made twice: the second is refused, and the log says so. */
	host_log_clear();
	EXPECT_EQ(proc_create("d", 0444, nullptr, &probe_fops), nullptr);
	ASSERT_NE(create_proc_entry("x/y", 0, nullptr), nullptr);
	EXPECT_EQ(create_proc_entry("x/y", 0, nullptr), nullptr);
	EXPECT_STREQ(host_log(),
		     "<4>proc_dir_entry '/proc/d' already registered\n"
		     "<4>proc_dir_entry 'x/y' already registered\n");
	/* No permission bits: readable by all; no directories here. */
	EXPECT_EQ(ino_of("/proc/x/y") > 0, true);
	struct host_stat st;
	ASSERT_EQ(host_stat("/proc/x/y", &st), 0);
	// A mode of 0 names no file type either; the entry becomes a regular file.
	EXPECT_EQ(st.mode, (uint32_t)(S_IFREG | 0444));
	EXPECT_EQ(create_proc_entry("dir", S_IFDIR | 0555, nullptr), nullptr);
	EXPECT_EQ(create_proc_entry("", 0444, nullptr), nullptr);
}

TEST_F(Files, ARemovedEntrysOpenFilesAnswerEio)
{
	register_probe();
	int fd = host_open_flags(proc, O_RDWR);
	ASSERT_GE(fd, 0);
	// The file opened above outlives its entry, and from here its operations have to be answered
	// without the driver.
	remove_proc_entry("probe", nullptr);
	char buf[4];
	EXPECT_EQ(host_read(fd, buf, 4), -EIO);
	EXPECT_EQ(host_write(fd, buf, 4), -EIO);
	EXPECT_EQ(host_ioctl(fd, 1, 0), -EIO);
	EXPECT_EQ(host_lseek(fd, 0, SEEK_SET), -EIO);
	// The -EIO came from above the driver: none of the calls reached the probe.
	EXPECT_EQ(probe.reads + probe.writes + probe.ioctls, 0);
	struct host_stat st;
	EXPECT_EQ(host_stat(proc, &st), -ENOENT);
	EXPECT_EQ(host_fstat(fd, &st), 0) << "the file keeps its node";
	EXPECT_EQ(st.mode, (uint32_t)(S_IFREG | 0644));
	EXPECT_EQ(host_open_flags(proc, O_RDONLY), -ENOENT);
	EXPECT_EQ(host_close(fd), 0);
	// Unlike the other operations, the release still reaches the driver after the removal, so what
	// its open took can be given back.
	EXPECT_EQ(probe.releases, 1);
}

TEST_F(Files, KitCallsLeaveErrnoAsTheyFoundIt)
{
	register_probe();
	char buf[4];
	// A value that none of the calls below would set by failing. Two of them do fail, and they
	// must report that through their results alone.
	errno = 1234;
	int fd = host_open_flags(dev, O_RDWR);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(host_open("/dev/none"), -ENOENT);
	EXPECT_EQ(host_read(fd, buf, 4), 4);
	EXPECT_EQ(host_lseek(fd, -1, SEEK_SET), -EINVAL);
	struct host_stat st;
	EXPECT_EQ(host_fstat(fd, &st), 0);
	EXPECT_EQ(host_close(fd), 0);
	EXPECT_EQ(errno, 1234);
}

} /* namespace */
