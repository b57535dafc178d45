/*
 * host_node_watch and host_node_owner_set: a watcher hears of every node
 * registered or removed once the change is made, free to look at the
 * nodes; the nodes' owner is what stat says and what open checks.
 */
#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux/fs.h"
#include "linux/miscdevice.h"
#include "linux/proc_fs.h"
#include "support/host_fixture.h"

namespace
{

// One call of the watcher. The equality operator lets a whole vector of these be compared with the
// expected history, so order and count are checked along with the contents.
struct heard_change {
	std::string path;
	int added;
	int stat_ret; /* host_stat of the path from the watcher */
	bool operator==(const heard_change &o) const
	{
		return path == o.path && added == o.added &&
		       stat_ret == o.stat_ret;
	}
};

void PrintTo(const heard_change &c, std::ostream *os)
{
	*os << c.path << (c.added ? " added" : " removed") << " (stat "
	    << c.stat_ret << ")";
}

// A global because the watcher is a plain function given only a path and a flag; the fixture
// clears it before each test.
std::vector<heard_change> heard;

/* What the watcher sees of the node, asked on another thread so that a
 * watcher called with the kit's locks held fails the test instead of
 * hanging it. */
void listen(const char *path, int added)
{
	struct asked {
		std::mutex lock;
		std::condition_variable done;
		bool answered = false;
		int ret = 0;
	};
	// Shared with the detached thread, which may still be running after the wait below times out
	// and this function has returned. For the same reason the thread takes its own copies of the
	// pointer and the path.
	auto a = std::make_shared<asked>();
	std::string p = path;
	std::thread([p, a] {
		struct host_stat st;
		int ret = host_stat(p.c_str(), &st);
		std::lock_guard<std::mutex> hold(a->lock);
		a->ret = ret;
		a->answered = true;
		a->done.notify_all();
	}).detach();
	std::unique_lock<std::mutex> hold(a->lock);
	// The wait gives up the lock so that the thread can store its answer. The predicate covers an
	// answer that came before the wait began, and a spurious wake-up.
	if (!a->done.wait_for(hold, std::chrono::seconds(5),
			      [&] { return a->answered; })) {
		ADD_FAILURE() << "the watcher of " << p
			      << " cannot look at the nodes";
		// A stat result of 1 matches none of the expected entries, which hold 0 or -ENOENT, so the
		// comparison in the test fails as well.
		heard.push_back({ p, added, 1 });
		return;
	}
	heard.push_back({ p, added, a->ret });
}

const struct file_operations no_fops = {};

struct miscdevice watched = { MISC_DYNAMIC_MINOR, "watched", &no_fops, 0 };

class NodeWatch : public HostTest
{
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		heard.clear();
		// Installed after the base set-up and the clearing, so the record starts with the test's
		// own changes.
		host_node_watch(listen);
	}
	void TearDown() override
	{
		// The watcher goes first, so the base tear-down is not recorded. The owner survives
		// host_reset, so it has to be put back to root by hand or it would reach the next test.
		host_node_watch(nullptr);
		host_node_owner_set(0, 0);
		HostTest::TearDown();
	}
};

TEST_F(NodeWatch, HearsEachRegistrationAndRemovalOnceItIsMade)
{
	ASSERT_EQ(misc_register(&watched), 0);
	struct proc_dir_entry *e = create_proc_entry("watched", 0444, nullptr);
	ASSERT_NE(e, nullptr);
	/* Refused registrations change nothing and are not told. */
	EXPECT_EQ(misc_register(&watched), -EBUSY);
	EXPECT_EQ(create_proc_entry("watched", 0444, nullptr), nullptr);
	remove_proc_entry("watched", nullptr);
	remove_proc_entry("watched", nullptr);
	EXPECT_EQ(misc_deregister(&watched), 0);
	EXPECT_EQ(misc_deregister(&watched), -EINVAL);
	// A stat of 0 for an added node and -ENOENT for a removed one show that the watcher ran after
	// the change. The refused and repeated calls above have no entry.
	const std::vector<heard_change> want = {
		{ "/dev/watched", 1, 0 },
		{ "/proc/watched", 1, 0 },
		{ "/proc/watched", 0, -ENOENT },
		{ "/dev/watched", 0, -ENOENT },
	};
	EXPECT_EQ(heard, want);
}

TEST_F(NodeWatch, HearsTheNodesAResetTakesAwayAndKeepsWatching)
{
	ASSERT_EQ(misc_register(&watched), 0);
	ASSERT_NE(create_proc_entry("watched", 0444, nullptr), nullptr);
	heard.clear();
	host_reset();
	const std::vector<heard_change> gone = {
		{ "/dev/watched", 0, -ENOENT },
		{ "/proc/watched", 0, -ENOENT },
	};
	EXPECT_EQ(heard, gone);
	// The registration that follows succeeds because the reset took the device away, and its
	// single entry shows that the watcher was kept.
	heard.clear();
	ASSERT_EQ(misc_register(&watched), 0);
	EXPECT_EQ(heard,
		  (std::vector<heard_change>{ { "/dev/watched", 1, 0 } }));
	EXPECT_EQ(misc_deregister(&watched), 0);
}

struct owner_row {
	const char *what;
	uint32_t owner, group; /* host_node_owner_set before the registration */
	uint32_t uid, gid;     /* host_cred_set */
	int flags;
	int open_ret; /* 0: opens */
};

// The nodes have mode 0600. In the group row the caller's gid 100 matches the node's group, yet
// that mode gives a group no access, so the open ends in -EACCES.
const owner_row owner_rows[] = {
	{ "root_owns_by_default_and_a_user_may_not", 0, 0, 1000, 1000, O_RDONLY,
	  -EACCES },
	{ "the_owner_reads_and_writes", 1000, 100, 1000, 1000, O_RDWR, 0 },
	{ "another_user_may_not", 1000, 100, 1001, 1001, O_RDONLY, -EACCES },
	{ "the_group_has_no_bits_of_0600", 1000, 100, 1001, 100, O_RDONLY,
	  -EACCES },
	{ "root_may_open_the_users_node", 1000, 100, 0, 0, O_RDWR, 0 },
};

class NodeOwner : public NodeWatch,
		  public ::testing::WithParamInterface<owner_row>
{
};

TEST_P(NodeOwner, IsWhatStatSaysAndWhatOpenChecks)
{
	const owner_row &row = GetParam();
	// The root row skips the call, so that it tests the default owner and not one set to 0
	// explicitly.
	if (row.owner || row.group)
		host_node_owner_set(row.owner, row.group);
	ASSERT_EQ(misc_register(&watched), 0);
	struct proc_dir_entry *e = create_proc_entry("watched", 0600, nullptr);
	ASSERT_NE(e, nullptr);
	e->proc_fops = &no_fops;
	for (const char *path : { "/dev/watched", "/proc/watched" }) {
		SCOPED_TRACE(path);
		struct host_stat st;
		ASSERT_EQ(host_stat(path, &st), 0);
		EXPECT_EQ(st.uid, row.owner);
		EXPECT_EQ(st.gid, row.group);
		// The caller's identity changes for the open alone; the close, the next stat and the
		// removals run as root again.
		host_cred_set(row.uid, row.gid);
		int fd = host_open_flags(path, row.flags);
		host_cred_set(0, 0);
		if (row.open_ret) {
			EXPECT_EQ(fd, row.open_ret);
		} else {
			EXPECT_GE(fd, 3);
			EXPECT_EQ(host_close(fd), 0);
		}
	}
	remove_proc_entry("watched", nullptr);
	EXPECT_EQ(misc_deregister(&watched), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, NodeOwner, ::testing::ValuesIn(owner_rows),
			 row_name<owner_row>);

TEST_F(NodeWatch, TheOwnerOutlivesAReset)
{
	// The owner is set before the reset and the node registered after it, so 1000 and 100 can only
	// come from a setting that the reset kept.
	host_node_owner_set(1000, 100);
	host_reset();
	ASSERT_EQ(misc_register(&watched), 0);
	struct host_stat st;
	ASSERT_EQ(host_stat("/dev/watched", &st), 0);
	EXPECT_EQ(st.uid, 1000u);
	EXPECT_EQ(st.gid, 100u);
	EXPECT_EQ(misc_deregister(&watched), 0);
}

} /* namespace */
