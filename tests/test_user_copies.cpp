/*
 * Copies from and to the calling process, by each path the system can
 * take: copies in take exactly the bytes that can be read, copies out are
 * whole or write nothing, and the program's own signal handling (its
 * handlers, alternate stack, blocked signals, raised signals) is exactly
 * as it would be without the kit.
 */
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asm/uaccess.h"
#include "platform/own_memory/own_memory.h"
#include "support/host_fixture.h"
#include "support/user_memory.h"

namespace
{

const char *path_name(kx::copy_path p)
{
	return p == kx::COPY_PROCESS_VM ? "process_vm" : "pipe";
}

class UserCopies : public testing::TestWithParam<kx::copy_path>
{
protected:
	void SetUp() override
	{
		host_reset();
		if (kx::copy_choose(GetParam()) != 0)
			GTEST_SKIP() << "the system has no "
				     << path_name(GetParam());
	}

	void TearDown() override
	{
		kx::copy_choose(kx::COPY_FIRST_CHOICE);
		host_reset();
	}
};

TEST_P(UserCopies, CopiesInTakeExactlyTheReadableBytes)
{
	fault_pages user;
	for (size_t before = 0; before <= 40; before++) {
		char *addr = user.tail(before);
		memset(addr, 'u', before);
		for (unsigned long n = 1; n <= 48; n++) {
			SCOPED_TRACE(testing::Message()
				     << before << " readable, " << n
				     << " asked");
			char kernel[64];
			memset(kernel, 'k', sizeof(kernel));
			const size_t can = n < before ? n : before;

			EXPECT_EQ(copy_from_user(kernel, addr, n), n - can);
			EXPECT_EQ(std::string(kernel, can),
				  std::string(can, 'u'));
			EXPECT_EQ(kernel[can], 'k') << "nothing past the fault";

			memset(kernel, 'K', sizeof(kernel));
			EXPECT_EQ(copy_to_user(addr, kernel, n),
				  n <= before ? 0 : n);
			EXPECT_EQ(std::string(addr, can),
				  std::string(can, n <= before ? 'K' : 'u'));
			memset(addr, 'u', before);
		}
	}
}

/* Four pages: two that take writes, a read-only one and one not mapped. */
class four_pages
{
public:
	four_pages() : page_((size_t)sysconf(_SC_PAGESIZE))
	{
		void *p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			abort();
		base_ = (char *)p;
		memset(base_, 'u', 3 * page_);
		mprotect(base_ + 2 * page_, page_, PROT_READ);
		mprotect(base_ + 3 * page_, page_, PROT_NONE);
	}
	~four_pages() { munmap(base_, 4 * page_); }
	char *page(int n) const { return base_ + n * page_; }
	size_t size() const { return page_; }

private:
	char *base_;
	size_t page_;
};

TEST_P(UserCopies, LongCopiesStopAtTheFirstBadPageCopiesOutAreWhole)
{
	four_pages user;
	const size_t page = user.size();
	std::vector<char> kernel(4 * page, 'k');

	/* In: across both writable pages and the read-only one, up to the
	 * page that is not mapped. */
	EXPECT_EQ(copy_from_user(kernel.data(), user.page(0) + 5, 3 * page),
		  5u);
	EXPECT_EQ(std::string(kernel.data(), 3 * page - 5),
		  std::string(3 * page - 5, 'u'));
	EXPECT_EQ(kernel[3 * page - 5], 'k');

	/* Out: whole over the two writable pages. */
	std::vector<char> record(2 * page, 'K');
	EXPECT_EQ(copy_to_user(user.page(0), record.data(), 2 * page), 0u);
	EXPECT_EQ(std::string(user.page(0), 2 * page),
		  std::string(2 * page, 'K'));

	/* Out into the read-only page, or over it into the one not mapped:
	 * nothing written, even on the pages that take writes. */
	struct {
		char *at;
		size_t n;
	} refused[] = {
		{ user.page(2) - 4, 8 },
		{ user.page(1) - 4, page + 8 },
		{ user.page(0), 3 * page + 1 },
		{ user.page(2) + page - 4, 8 },
	};
	memset(user.page(0), 'u', 2 * page);
	for (const auto &r : refused) {
		SCOPED_TRACE(r.at - user.page(0));
		std::vector<char> bytes(r.n, 'K');
		EXPECT_EQ(copy_to_user(r.at, bytes.data(), r.n), r.n);
		EXPECT_EQ(std::string(user.page(0), 2 * page),
			  std::string(2 * page, 'u'));
	}
}

/* Copies of a pattern of one's own, again and again: how many came back
 * wrong. */
int wrong_copies(char pattern, int rounds)
{
	std::vector<char> from(3000, pattern), to(3000);
	int wrong = 0;
	for (int round = 0; round < rounds; round++)
		if (copy_from_user(to.data(), from.data(), to.size()) ||
		    to != from)
			wrong++;
	return wrong;
}

/* A forked child copies beside its parent, each through its own means. */
TEST_P(UserCopies, AForkedChildCopiesBesideItsParent)
{
	EXPECT_EQ(wrong_copies('p', 10), 0) << "the path is set up";
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
		_exit(wrong_copies('c', 3000) == 0 ? 0 : 1);
	EXPECT_EQ(wrong_copies('p', 3000), 0);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/* Bad copies in and out, from the first page that cannot be reached. */
void bad_copies(const fault_pages &user)
{
	char kernel[16] = {};
	EXPECT_EQ(copy_from_user(kernel, user.fault(), 16), 16u);
	EXPECT_EQ(copy_to_user(user.fault(), kernel, 16), 16u);
	EXPECT_EQ(copy_from_user(kernel, user.tail(4), 16), 12u);
}

volatile sig_atomic_t handled;

void count_signal(int)
{
	handled = handled + 1;
}

bool same_action(const struct sigaction &a, const struct sigaction &b)
{
	return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags;
}

TEST_P(UserCopies, TheProgramsSignalHandlingIsLeftAlone)
{
	fault_pages user;
	struct sigaction before_segv, before_bus, now;
	sigaction(SIGSEGV, nullptr, &before_segv);
	sigaction(SIGBUS, nullptr, &before_bus);

	bad_copies(user);
	sigaction(SIGSEGV, nullptr, &now);
	EXPECT_TRUE(same_action(now, before_segv)) << "no handler installed";
	sigaction(SIGBUS, nullptr, &now);
	EXPECT_TRUE(same_action(now, before_bus));

	/* A handler the program installs after copies is its own: copies
	 * never reach it, and a raised signal does. */
	struct sigaction mine = {};
	mine.sa_handler = count_signal;
	sigemptyset(&mine.sa_mask);
	ASSERT_EQ(sigaction(SIGSEGV, &mine, nullptr), 0);
	handled = 0;
	bad_copies(user);
	EXPECT_EQ(handled, 0);
	raise(SIGSEGV);
	EXPECT_EQ(handled, 1) << "a raised signal reaches the program";
	sigaction(SIGSEGV, nullptr, &now);
	EXPECT_EQ(now.sa_handler, count_signal);
	sigaction(SIGSEGV, &before_segv, nullptr);
}

TEST_P(UserCopies, AThreadThatBlocksFaultSignalsGetsBadAddress)
{
	ASSERT_EQ(host_module_load(), 0);
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 0);
	long ioctl_result = 0;
	unsigned long left = 0;

	std::thread worker([&] {
		sigset_t all;
		sigfillset(&all);
		pthread_sigmask(SIG_BLOCK, &all, nullptr);
		fault_pages user;
		ioctl_result = host_ioctl(fd, MEDIA_IOC_GETBIND,
					  (unsigned long)user.fault());
		char kernel[8];
		left = copy_from_user(kernel, user.fault(), sizeof(kernel));
	});
	worker.join();
	EXPECT_EQ(ioctl_result, -14);
	EXPECT_EQ(left, 8u);
	EXPECT_EQ(host_close(fd), 0);
}

/* Deep enough to run out of any stack, and not a loop. */
volatile int never;

__attribute__((__noinline__)) int overflow(volatile char *from)
{
	volatile char frame[4096];
	frame[0] = from ? from[0] : 0;
	if (never)
		return frame[0];
	return overflow(frame) + frame[1];
}

char alternate_stack[1 << 16];

void overflowed(int)
{
	_exit(42);
}

TEST_P(UserCopies, AStackOverflowHandlerOnItsOwnStackRuns)
{
	EXPECT_EXIT(
		{
			stack_t ss = {};
			ss.ss_sp = alternate_stack;
			ss.ss_size = sizeof(alternate_stack);
			sigaltstack(&ss, nullptr);
			struct sigaction sa = {};
			sa.sa_handler = overflowed;
			sa.sa_flags = SA_ONSTACK;
			sigemptyset(&sa.sa_mask);
			sigaction(SIGSEGV, &sa, nullptr);
			fault_pages user;
			bad_copies(user);
			overflow(nullptr);
		},
		testing::ExitedWithCode(42), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, UserCopies,
			 testing::Values(kx::COPY_PROCESS_VM, kx::COPY_PIPE),
			 [](const testing::TestParamInfo<kx::copy_path> &p) {
				 return std::string(path_name(p.param));
			 });

TEST(UserCopyPath, TheSystemsOwnCopyIsChosenWhereItHasOne)
{
	ASSERT_EQ(kx::copy_choose(kx::COPY_FIRST_CHOICE), 0);
	const bool has_vm = kx::copy_choose(kx::COPY_PROCESS_VM) == 0;
	kx::copy_choose(kx::COPY_FIRST_CHOICE);
	EXPECT_EQ(kx::copy_chosen(),
		  has_vm ? kx::COPY_PROCESS_VM : kx::COPY_PIPE);
#if defined(__x86_64__)
	EXPECT_TRUE(has_vm) << "the workstation has process_vm_readv";
#endif
}

} /* namespace */
