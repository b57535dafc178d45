/*
 * The machine's parts without a process of their own: the shared table a
 * process looks things up in, the window of a caller's memory that the
 * module's copies are served from, and the packets between them.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <random>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "asm/uaccess.h"
#include "node_table.h"
#include "user_window.h"
#include "wire.h"

namespace
{

/* ---- The table -------------------------------------------------------- */

class table_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/machine_table.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
		std::string error;
		ASSERT_TRUE(writer_.create(dir_ + "/table", dir_, error))
			<< error;
		ASSERT_TRUE(reader_.attach((dir_ + "/table").c_str()));
	}
	void TearDown() override
	{
		nftw(
			dir_.c_str(),
			[](const char *p, const struct stat *, int,
			   struct FTW *) { return remove(p); },
			8, FTW_DEPTH | FTW_PHYS);
	}

	std::string dir_;
	node_table::writer writer_;
	node_table::reader reader_;
};

const node_table::node_record device = {
	"/dev/media_process", S_IFCHR | 0600, 10, 63, 0, 1000, 1234, 56
};
const node_table::node_record status = {
	"/proc/driver/media_process", S_IFREG | 0644, 0, 0, 0, 1000, 1234, 56
};

TEST_F(table_test, NodesAreFoundByPathAndByTheirStandIns)
{
	EXPECT_TRUE(reader_.serving());
	EXPECT_FALSE(reader_.has_nodes());
	writer_.set_nodes({ device, status });
	ASSERT_TRUE(reader_.has_nodes());

	node_table::node_info n;
	int slot = reader_.find_node("/dev/media_process", &n);
	ASSERT_GE(slot, 0);
	EXPECT_EQ(n.mode, (uint32_t)(S_IFCHR | 0600));
	EXPECT_EQ(n.rdev_major, 10u);
	EXPECT_EQ(n.rdev_minor, 63u);
	EXPECT_EQ(n.uid, 1234u);
	EXPECT_EQ(n.gid, 56u);
	EXPECT_EQ(n.time, 1000);
	/* The stand-in is a real file whose identity is the node's. */
	struct stat st;
	ASSERT_EQ(stat((dir_ + "/node." + std::to_string(slot)).c_str(), &st),
		  0);
	EXPECT_EQ(n.dev, (uint64_t)st.st_dev);
	EXPECT_EQ(n.ino, (uint64_t)st.st_ino);
	node_table::node_info by_standin;
	EXPECT_EQ(reader_.find_standin(st.st_dev, st.st_ino, &by_standin),
		  slot);
	EXPECT_STREQ(by_standin.path, "/dev/media_process");

	for (const char *other : { "/dev/media_processX", "/dev/media",
				   "/dev//media_process", "/proc/driver" })
		EXPECT_EQ(reader_.find_node(other, &n), -1) << other;
	EXPECT_TRUE(reader_.maybe_node_name("media_process", 13));
	EXPECT_FALSE(reader_.maybe_node_name("null", 4));
}

TEST_F(table_test, ANodeKeepsItsSlotWhileItStaysAndGoesWhenUnregistered)
{
	writer_.set_nodes({ device, status });
	node_table::node_info n;
	int dev_slot = reader_.find_node(device.path.c_str(), &n);
	int status_slot = reader_.find_node(status.path.c_str(), &n);
	writer_.set_nodes({ status });
	EXPECT_EQ(reader_.find_node(device.path.c_str(), &n), -1);
	EXPECT_EQ(reader_.find_node(status.path.c_str(), &n), status_slot);
	writer_.set_nodes({});
	EXPECT_FALSE(reader_.has_nodes());
	EXPECT_FALSE(reader_.maybe_node_name("media_process", 13));
	writer_.set_nodes({ device });
	EXPECT_EQ(reader_.find_node(device.path.c_str(), &n), dev_slot);
}

TEST_F(table_test, OpenFilesAreFoundByIdentityThroughManyOpensAndCloses)
{
	writer_.set_nodes({ device, status });
	node_table::node_info n;
	node_table::file_info f;
	EXPECT_FALSE(reader_.has_files());
	/* Many more adds and removes than the table has slots: the removed
	 * slots are reused, and what stays is found throughout. */
	ASSERT_TRUE(writer_.add_file(7, 1, 0, O_RDWR));
	for (uint64_t ino = 100; ino < 100 + 3 * node_table::file_slots;
	     ino++) {
		ASSERT_TRUE(writer_.add_file(9, ino, 1, O_RDONLY)) << ino;
		if (ino >= 110)
			writer_.remove_file(9, ino - 10);
	}
	EXPECT_TRUE(reader_.has_files());
	ASSERT_EQ(reader_.find_file(7, 1, &f, &n), 0);
	EXPECT_EQ(f.access, (uint32_t)O_RDWR);
	EXPECT_STREQ(n.path, "/dev/media_process");
	uint64_t last = 100 + 3 * node_table::file_slots - 1;
	EXPECT_EQ(reader_.find_file(9, last, &f, &n), 1);
	EXPECT_EQ(reader_.find_file(9, last - 10, &f, &n), -1);
	EXPECT_EQ(reader_.find_file(8, 1, &f, &n), -1);

	writer_.set_file_error(9, last, -22);
	ASSERT_EQ(reader_.find_file(9, last, &f, &n), 1);
	EXPECT_EQ(f.error, -22);
	writer_.remove_file(7, 1);
	EXPECT_EQ(reader_.find_file(7, 1, &f, &n), -1);
}

TEST_F(table_test, AFullTableRefusesAndAnEndedOneServesNoMore)
{
	writer_.set_nodes({ device });
	unsigned added = 0;
	while (writer_.add_file(3, added, 0, O_RDWR))
		added++;
	EXPECT_EQ(added, node_table::file_slots / 2);
	writer_.remove_file(3, 0);
	EXPECT_TRUE(writer_.add_file(4, 0, 0, O_RDWR));

	writer_.end();
	EXPECT_FALSE(reader_.serving());
	EXPECT_FALSE(reader_.has_nodes());
	node_table::node_info n;
	EXPECT_EQ(reader_.find_node("/dev/media_process", &n), -1);
	/* The files are still known, for their calls to fail. */
	node_table::file_info f;
	EXPECT_EQ(reader_.find_file(4, 0, &f, &n), 0);
}

TEST_F(table_test, ReadersSeeWholeRecordsWhileTheMachineWrites)
{
	node_table::node_record a = device, b = device;
	a.rdev_minor = a.size = 1;
	b.rdev_minor = b.size = 2;
	writer_.set_nodes({ a });
	std::atomic<bool> stop{ false };
	std::thread changer([&] {
		while (!stop)
			for (const node_table::node_record *r : { &a, &b })
				writer_.set_nodes({ *r });
	});
	long torn = 0, seen = 0;
	for (int i = 0; i < 200000; i++) {
		node_table::node_info n;
		if (reader_.find_node(device.path.c_str(), &n) < 0)
			continue;
		seen++;
		torn += n.rdev_minor != n.size;
	}
	stop = true;
	changer.join();
	EXPECT_GT(seen, 0);
	EXPECT_EQ(torn, 0);
}

TEST_F(table_test, AProbeGoesOnPastRemovedFiles)
{
	/* Files of scattered identities, as a file system gives them: many
	 * share a probe chain.  Every other one removed, each that stays is
	 * still found past the removed slots before it, and none that went
	 * is. */
	writer_.set_nodes({ device });
	std::mt19937_64 scatter(7);
	std::vector<uint64_t> inos(4000);
	for (uint64_t &ino : inos) {
		ino = scatter();
		ASSERT_TRUE(writer_.add_file(11, ino, 0, O_RDONLY)) << ino;
	}
	for (size_t i = 1; i < inos.size(); i += 2)
		writer_.remove_file(11, inos[i]);
	node_table::node_info n;
	node_table::file_info f;
	unsigned lost = 0, kept = 0;
	for (size_t i = 0; i < inos.size(); i++) {
		bool found = reader_.find_file(11, inos[i], &f, &n) == 0;
		if (i % 2 == 0)
			lost += !found;
		else
			kept += found;
	}
	EXPECT_EQ(lost, 0u);
	EXPECT_EQ(kept, 0u);
}

/* The writer changes a record twice while a reader is inside it, the
 * second time into the very copy the reader reads. */
node_table::writer *pause_writer;
std::vector<node_table::node_record> pause_changes;
unsigned pauses;

void change_twice()
{
	pauses++;
	if (pause_changes.empty())
		return;
	for (const node_table::node_record &r : pause_changes)
		pause_writer->set_nodes({ r });
	pause_changes.clear();
}

TEST_F(table_test, AReaderNeverTakesARecordTheMachineChangedUnderIt)
{
	node_table::node_record a = device, b = device, c = device;
	a.path = "/dev/a";
	a.size = 1;
	b.path = "/dev/b";
	b.size = 2;
	c.path = "/dev/c";
	c.size = 3;
	writer_.set_nodes({ a });
	pause_writer = &writer_;
	pause_changes = { b, c };
	pauses = 0;
	node_table::read_pause = change_twice;
	node_table::node_info n;
	bool found = reader_.node_at(0, &n);
	node_table::read_pause = nullptr;
	ASSERT_TRUE(found);
	/* The record as it was when a read of it began and ended with the
	 * generation unmoved: the last one, whole. */
	EXPECT_STREQ(n.path, "/dev/c");
	EXPECT_EQ(n.size, 3u);
	EXPECT_EQ(pauses, 2u) << "the read was not made again";
}

/* A writer in a process of its own, changing the table without pause
 * until it is stopped, as a machine is by SIGSTOP (or dies) mid-write. */
TEST_F(table_test, AStoppedMachineLeavesItsLastWholeTableAtOnce)
{
	node_table::node_record a = device, b = device;
	a.rdev_minor = a.size = 1;
	b.rdev_minor = b.size = 2;
	std::string path = dir_ + "/busy_table";
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		node_table::writer w;
		std::string error;
		if (!w.create(path, dir_, error))
			_exit(1);
		w.set_nodes({ a });
		if (write(ready[1], "r", 1) != 1)
			_exit(1);
		for (uint64_t i = 0;; i++) {
			w.set_nodes({ i % 2 ? a : b });
			w.add_file(1, i % 64, 0, O_RDONLY);
			w.remove_file(1, (i + 32) % 64);
		}
	}
	/* The writer goes with the test, however it ends. */
	struct reaper {
		pid_t pid;
		~reaper()
		{
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	} reap{ child };
	close(ready[1]);
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	close(ready[0]);
	node_table::reader r;
	ASSERT_TRUE(r.attach(path.c_str()));
	/* A thousand reads of a table in memory take well under a
	 * millisecond; a reader that waited for the writer would take its
	 * whole wait, and the first one ends the test. */
	auto ns_since = [](const struct timespec &t0) {
		struct timespec t1;
		clock_gettime(CLOCK_MONOTONIC, &t1);
		return (t1.tv_sec - t0.tv_sec) * 1000000000L + t1.tv_nsec -
		       t0.tv_nsec;
	};
	unsigned slow = 0, torn = 0, missing = 0;
	for (int stop = 0; stop < 40 && !slow; stop++) {
		usleep(1000 + 137 * (stop % 7));
		ASSERT_EQ(kill(child, SIGSTOP), 0);
		int status;
		ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
		struct timespec t0;
		clock_gettime(CLOCK_MONOTONIC, &t0);
		for (int i = 0; i < 1000 && !slow; i++) {
			node_table::node_info n;
			if (r.find_node(device.path.c_str(), &n) < 0)
				missing++;
			else
				torn += n.rdev_minor != n.size;
			slow += ns_since(t0) > 200000000L;
		}
		ASSERT_EQ(kill(child, SIGCONT), 0);
	}
	EXPECT_EQ(slow, 0u);
	EXPECT_EQ(torn, 0u);
	EXPECT_EQ(missing, 0u);
}

/* ---- The caller's memory ---------------------------------------------- */

/* A process's memory as the machine's round trips reach it: the other
 * end of the connection, answering MEM_READ and MEM_WRITE from a range
 * of its own that it can read, with every address outside unreadable. */
class fake_caller
{
public:
	fake_caller(uint64_t at, size_t len) : at_(at), bytes_(len)
	{
		for (size_t i = 0; i < len; i++)
			bytes_[i] = (char)(i * 7);
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv_), 0);
		thread_ = std::thread([this] { serve(); });
	}
	~fake_caller()
	{
		shutdown(sv_[0], SHUT_RDWR);
		thread_.join();
		close(sv_[0]);
		close(sv_[1]);
	}
	int machine_end() const { return sv_[0]; }
	char byte(uint64_t a) const { return bytes_[a - at_]; }
	int trips() const { return trips_; }

private:
	void serve()
	{
		std::vector<char> buf(wire::max_packet);
		for (;;) {
			ssize_t n = wire::recv_packet(sv_[1], buf.data(),
						      buf.size());
			wire::mem_request rq;
			if (n < (ssize_t)sizeof(rq))
				return;
			memcpy(&rq, buf.data(), sizeof(rq));
			trips_++;
			/* The readable prefix, as a copy stops at the first
			 * byte it cannot reach. */
			uint64_t ok = 0;
			while (ok < rq.len && rq.addr + ok >= at_ &&
			       rq.addr + ok < at_ + bytes_.size())
				ok++;
			wire::mem_reply rp = { { wire::OP_MEM_REPLY, 0 },
					       rq.len - ok };
			std::string out((const char *)&rp, sizeof(rp));
			if (rq.h.op == wire::OP_MEM_READ) {
				if (ok)
					out.append(&bytes_[rq.addr - at_], ok);
			} else if (ok == rq.len) {
				memcpy(&bytes_[rq.addr - at_],
				       buf.data() + sizeof(rq), rq.len);
			} else {
				rp.not_copied = rq.len;
				out.assign((const char *)&rp, sizeof(rp));
			}
			wire::send_packet(sv_[1], out.data(), out.size());
		}
	}

	uint64_t at_;
	std::vector<char> bytes_;
	int sv_[2];
	std::thread thread_;
	std::atomic<int> trips_{ 0 };
};

/* A window of two blocks at 0x10000: the first readable and writable,
 * the second as flags says. */
struct window_case {
	const char *name;
	uint8_t second; /* the second block's flags */
	uint64_t at;	/* the copy's start */
	unsigned long len;
	unsigned long in_left, out_left; /* bytes not copied in, out */
	int trips;			 /* round trips the copy out takes */
};

const uint64_t base = 0x10000;

const window_case window_cases[] = {
	{ "InsideTheFirstBlock", wire::BLOCK_READABLE | wire::BLOCK_WRITABLE,
	  base + 8, 8, 0, 0, 0 },
	{ "AcrossIntoAWritableBlock",
	  wire::BLOCK_READABLE | wire::BLOCK_WRITABLE, base + 4092, 8, 0, 0,
	  0 },
	{ "EndingAtAnUnreadableBlock", 0, base + 4092, 8, 4, 8, 0 },
	{ "InAnUnreadableBlock", 0, base + 4100, 8, 8, 8, 0 },
	{ "IntoAReadOnlyBlock", wire::BLOCK_READABLE, base + 4092, 8, 0, 8, 0 },
	{ "IntoABlockNotAskedAbout",
	  wire::BLOCK_READABLE | wire::BLOCK_WRITE_UNKNOWN, base + 4092, 8, 0,
	  0, 1 },
};

class window_test : public ::testing::TestWithParam<window_case>
{
};

TEST_P(window_test, CopiesAnswerAsTheCallersMemoryWould)
{
	const window_case &c = GetParam();
	/* The caller's memory behind the window, for what is asked. */
	fake_caller caller(base, 2 * 4096);
	std::vector<uint8_t> bytes(2 * 4096);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = (uint8_t)(i * 7);
	uint8_t flags[2] = { wire::BLOCK_READABLE | wire::BLOCK_WRITABLE,
			     c.second };
	user_window w(caller.machine_end(), base, (uint32_t)bytes.size(), flags,
		      bytes.data());
	w.install();

	char got[16] = {};
	EXPECT_EQ(copy_from_user(got, (const void *)(uintptr_t)c.at, c.len),
		  c.in_left);
	for (unsigned long i = 0; i < c.len - c.in_left; i++) {
		EXPECT_EQ(got[i], (char)bytes[c.at - base + i]) << i;
	}

	const char record[8] = { 'r', 'e', 'c', 'o', 'r', 'd', '!', '\n' };
	EXPECT_EQ(copy_to_user((void *)(uintptr_t)c.at, record, c.len),
		  c.out_left);
	EXPECT_EQ(caller.trips(), c.trips);
	/* What the answer carries back: the record, when it was written
	 * here; nothing when it could not be written or went by a round
	 * trip. */
	std::string tail;
	uint32_t writes = w.writes(tail);
	if (c.out_left == 0 && c.trips == 0) {
		ASSERT_EQ(writes, 1u);
		wire::write_record r;
		memcpy(&r, tail.data(), sizeof(r));
		EXPECT_EQ(r.addr, c.at);
		EXPECT_EQ(tail.substr(sizeof(r)), std::string(record, c.len));
	} else {
		EXPECT_EQ(writes, 0u);
	}
	if (c.trips) {
		EXPECT_EQ(caller.byte(c.at + c.len - 1), record[c.len - 1]);
	}
	/* A copy in after the copy out sees what was written. */
	if (c.out_left == 0) {
		EXPECT_EQ(copy_from_user(got, (const void *)(uintptr_t)c.at,
					 c.len),
			  0u);
		EXPECT_EQ(std::string(got, c.len), std::string(record, c.len));
	}
}

INSTANTIATE_TEST_SUITE_P(Window, window_test, ::testing::ValuesIn(window_cases),
			 [](const auto &info) { return info.param.name; });

TEST(window, CopiesOutsideTheWindowAreRoundTrips)
{
	fake_caller caller(0x20000, 4096);
	uint8_t flags[1] = { wire::BLOCK_READABLE | wire::BLOCK_WRITABLE };
	uint8_t bytes[16] = {};
	user_window w(caller.machine_end(), 0x10000, sizeof(bytes), flags,
		      bytes);
	w.install();
	char got[32];
	EXPECT_EQ(copy_from_user(got, (const void *)0x20010, 16), 0u);
	EXPECT_EQ(got[5], caller.byte(0x20015));
	/* Running off the caller's readable memory: the prefix. */
	EXPECT_EQ(copy_from_user(got, (const void *)(0x20000 + 4096 - 8), 16),
		  8u);
	EXPECT_EQ(copy_to_user((void *)0x20100, "xyz", 3), 0u);
	EXPECT_EQ(caller.byte(0x20101), 'y');
	EXPECT_EQ(copy_to_user((void *)(0x20000 + 4096 - 2), "xyz", 3), 3u);
	EXPECT_EQ(caller.trips(), 4);
	EXPECT_FALSE(w.broken());
	/* The kernel's own checks come first: no round trip for the first
	 * page. */
	EXPECT_EQ(copy_from_user(got, (const void *)16, 8), 8u);
	EXPECT_EQ(caller.trips(), 4);
	std::string tail;
	EXPECT_EQ(w.writes(tail), 0u);
}

TEST(window, ACallerThatIsGoneBreaksTheWindow)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
	close(sv[1]);
	uint8_t flags[1] = { wire::BLOCK_READABLE };
	uint8_t bytes[8] = {};
	user_window w(sv[0], 0x10000, sizeof(bytes), flags, bytes);
	w.install();
	char got[8];
	EXPECT_EQ(copy_from_user(got, (const void *)0x30000, 8), 8u);
	EXPECT_TRUE(w.broken());
	close(sv[0]);
}

TEST(window, GoneTheThreadsCopiesAreItsOwnAgain)
{
	char mine[8] = "mine";
	{
		uint8_t flags[1] = { 0 };
		uint8_t bytes[8] = {};
		user_window w(-1, (uintptr_t)mine, sizeof(mine), flags, bytes);
		w.install();
		char got[8];
		EXPECT_EQ(copy_from_user(got, mine, 4), 4u);
	}
	char got[8] = {};
	EXPECT_EQ(copy_from_user(got, mine, 4), 0u);
	EXPECT_STREQ(got, "mine");
}

/* ---- Packets ----------------------------------------------------------- */

TEST(wire, APacketCarriesADescriptorAndTooLongOneIsRefusedWhole)
{
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(wire::send_packet(sv[0], "hello", 5, p[1]), 5);
	char buf[16];
	int fd = -1;
	ASSERT_EQ(wire::recv_packet(sv[1], buf, sizeof(buf), &fd), 5);
	ASSERT_GE(fd, 0);
	EXPECT_NE(fd, p[1]);
	EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
	ASSERT_EQ(write(fd, "x", 1), 1);
	EXPECT_EQ(read(p[0], buf, 1), 1);
	close(fd);

	/* Larger than the receiver's room: an error, its descriptor
	 * closed, never a short message. */
	std::string big(64, 'b');
	ASSERT_EQ(
		wire::send_packet2(sv[0], big.data(), 32, big.data(), 32, p[1]),
		64);
	fd = -1;
	EXPECT_EQ(wire::recv_packet(sv[1], buf, sizeof(buf), &fd), -1);
	EXPECT_EQ(errno, EMSGSIZE);
	EXPECT_EQ(fd, -1);
	close(sv[0]);
	EXPECT_EQ(wire::recv_packet(sv[1], buf, sizeof(buf)), 0);
	close(sv[1]);
	close(p[0]);
	close(p[1]);
}

} /* namespace */
