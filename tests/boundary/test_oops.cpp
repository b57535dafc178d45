/*
 * Oops reports: a fault in the module's code, or in a driver's code that
 * the module called, ends the program by that signal after a report that
 * names the faulting function and its callers.  Built against the library
 * as it is installed, where the module's internals are local symbols.
 */
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>

#include "child_process.h"
#include "media_host.h"
#include "media_process.h"
#include "media_process_testing.h"

#if defined(__SANITIZE_ADDRESS__)
#define OOPS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OOPS_ASAN 1
#endif
#endif

namespace
{

/* Loads the module, opens the device, registers the fake's VPU 0 and a
 * careless encoder 1, the fake's table with its bind entry left null, and
 * binds them: the bind calls the null entry. */
int bind_through_null_entry()
{
	host_reset();
	media_fake_reset();
	if (host_module_load() != 0)
		return 2;
	int fd = host_open(MEDIA_DEVICE_PATH);
	if (fd < 0)
		return 2;
	static media_dst_ops enc_null_bind;
	enc_null_bind = *media_fake_dst(MEDIA_CHAN_BASE + 1);
	enc_null_bind.bind = nullptr;
	media_fake_register_src(MEDIA_CHAN_BASE + 0, 64, 64);
	media_dst_register(MEDIA_CHAN_BASE + 1, &enc_null_bind, 64, 64);
	media_bind_param p = { MEDIA_CHAN_BASE + 0, MEDIA_CHAN_BASE + 1 };
	host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&p);
	return 0; /* not reached when the report ends the program */
}

const char hex[] = "[0-9a-f]+";

/* The frame line of fn, and caller's further down the chain (helpers
 * between them have frames of their own when not inlined). */
std::string frame(const std::string &fn, const std::string &caller)
{
	return "\\(" + fn + "\\+0x" + hex + "/0x" + hex +
	       " \\[media_process\\]\\) from [\\s\\S]*\\(" + caller + "\\+0x";
}

void expect_oops(const child_result &r, const std::vector<std::string> &res)
{
#ifdef OOPS_ASAN
	/* The sanitizer may report the fault in its own words, and end the
	 * program in its own way. */
	EXPECT_FALSE(r.exited && r.status == 0) << r.stderr_text;
	GTEST_SKIP() << "the sanitizer's report stands in for the oops";
#endif
	EXPECT_FALSE(r.exited) << "exit status " << r.status;
	EXPECT_EQ(r.status, SIGSEGV);
	for (const std::string &re : res)
		EXPECT_TRUE(std::regex_search(r.stderr_text, std::regex(re)))
			<< "no match for " << re << " in:\n"
			<< r.stderr_text;
}

TEST(Oops, NullBindEntryNamesMediaBindAndMediaControl)
{
	child_result r = run_in_child(bind_through_null_entry);
	expect_oops(r, {
			       "^Unable to handle kernel NULL pointer "
			       "dereference at virtual address 00000000\n",
			       "\nInternal error: Oops: [0-9a-f]+ \\[#1\\]\n",
			       "\nPC is at 0x0\n",
			       std::string("\nLR is at media_bind\\+0x") + hex +
				       "/0x" + hex + " \\[media_process\\]\n",
			       "\nBacktrace:\n\\[<0+>\\] \\(0x0\\) from ",
			       frame("media_bind", "media_control"),
		       });
}

/* Before the module is loaded the counter register is not mapped: every
 * reader of the time base faults on the null mapping. */
struct pts_reader {
	const char *name;
	void (*read)();
};

const pts_reader pts_readers[] = {
	{ "get_pts", [] { (void)get_pts(); } },
	{ "get_pts_soft64", [] { (void)get_pts_soft64(); } },
	{ "get_pts_hw32_from_soft64",
	  [] { (void)get_pts_hw32_from_soft64(5); } },
	{ "get_pts_soft64_from_hw32",
	  [] { (void)get_pts_soft64_from_hw32(5); } },
	{ "set_pts_soft64", [] { (void)set_pts_soft64(5); } },
};

void PrintTo(const pts_reader &reader, std::ostream *os)
{
	*os << reader.name;
}

class OopsBeforeLoad : public ::testing::TestWithParam<pts_reader>
{
};

TEST_P(OopsBeforeLoad, PtsReaderFaultsOnTheUnmappedCounter)
{
	const pts_reader &reader = GetParam();
	child_result r = run_in_child([&reader] {
		reader.read();
		return 0;
	});
	/* The load may be inlined into the reader or not: the PC is in the
	 * module's code, and the reader is in the chain. */
	expect_oops(r, {
			       "^Unable to handle kernel NULL pointer "
			       "dereference at virtual address 00000000\n",
			       std::string("\nPC is at [a-z_0-9]+\\+0x") + hex +
				       "/0x" + hex + " \\[media_process\\]\n",
			       std::string("\nBacktrace:\n[\\s\\S]*\\(") +
				       reader.name + "\\+0x" + hex + "/0x" +
				       hex + " \\[media_process\\]\\)",
		       });
}

INSTANTIATE_TEST_SUITE_P(Readers, OopsBeforeLoad,
			 ::testing::ValuesIn(pts_readers),
			 [](const auto &info) {
				 return std::string(info.param.name);
			 });

/* A fault in the program's own code, with no module frame, is not an
 * oops: it goes to the handler that was there before (the sanitizer's,
 * under one), else to the default action, with no report. */
TEST(Oops, FaultOutsideTheModuleIsLeftToTheDefaultAction)
{
	int (*const cases[])() = {
		[] {
			host_reset();
			if (host_module_load() != 0)
				return 2;
			raise(SIGSEGV); /* sent, not a fault of any code */
			return 0;
		},
		[] {
			host_reset();
			if (host_module_load() != 0)
				return 2;
			volatile int *volatile nowhere = nullptr;
			return *nowhere;
		},
	};
	for (auto body : cases) {
		child_result r = run_in_child(body);
#ifdef OOPS_ASAN
		EXPECT_FALSE(r.exited && r.status == 0);
#else
		EXPECT_FALSE(r.exited) << "exit status " << r.status;
		EXPECT_EQ(r.status, SIGSEGV);
#endif
		EXPECT_EQ(r.stderr_text.find("Unable to handle"),
			  std::string::npos)
			<< r.stderr_text;
	}
}

void own_handler(int)
{
	static const char text[] = "the program's own handler\n";
	(void)!write(STDERR_FILENO, text, sizeof(text) - 1);
	_exit(3);
}

/* A handler the program puts in place after loading stays in place: a
 * later load does not take the signal back. */
TEST(Oops, HandlerInstalledByTheProgramIsKept)
{
	child_result r = run_in_child([] {
		host_reset();
		if (host_module_load() != 0 || host_module_unload() != 0)
			return 2;
		signal(SIGSEGV, own_handler);
		return bind_through_null_entry();
	});
	EXPECT_TRUE(r.exited);
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.stderr_text, "the program's own handler\n");
}

/* A program started with SIGSEGV ignored, by a shell's `trap '' SEGV`: a
 * SIGSEGV sent to it stays ignored, as without the kit; one a fault raises
 * cannot be ignored, and ends it, as the kernel forces it, with the report when
 * the fault is the module's. */
struct ignored_case {
	const char *what;
	const char *mode;
	bool survives;
	bool reported;
};

const ignored_case ignored_cases[] = {
	{ "sent_by_kill_stays_ignored", "kill", true, false },
	{ "fault_in_the_module_still_ends_it", "module-fault", false, true },
	{ "fault_in_its_own_code_still_ends_it", "own-fault", false, false },
};

void PrintTo(const ignored_case &c, std::ostream *os)
{
	*os << c.what;
}

class OopsIgnoredSignal : public ::testing::TestWithParam<ignored_case>
{
};

TEST_P(OopsIgnoredSignal, AsWithoutTheKit)
{
	const ignored_case &c = GetParam();
	/* Through a shell, as the user meets it (and so that an emulator,
	 * which keeps the signal to itself, starts with it ignored too). */
	const std::string emulator = SIGNAL_PROBE_EMULATOR;
	const std::string script = "trap '' SEGV; exec " +
				   (emulator.empty() ? "" : emulator + " ") +
				   "'" SIGNAL_PROBE "' " + c.mode;
	child_result r = run_in_child([&script] {
		execl("/bin/sh", "sh", "-c", script.c_str(), (char *)nullptr);
		perror("exec /bin/sh");
		return 99;
	});
#ifdef OOPS_ASAN
	/* The sanitizer's handler comes before the kit's, in its own way. */
	if (!c.survives)
		EXPECT_FALSE(r.exited && r.status == 0) << r.stderr_text;
	GTEST_SKIP() << "the sanitizer handles the signal first";
#endif
	if (c.survives) {
		EXPECT_TRUE(r.exited) << "signal " << r.status;
		EXPECT_EQ(r.status, 0) << r.stderr_text;
		EXPECT_EQ(r.stderr_text, "survived\n");
		return;
	}
	EXPECT_FALSE(r.exited) << "exit status " << r.status << "\n"
			       << r.stderr_text;
	EXPECT_EQ(r.status, SIGSEGV);
	EXPECT_EQ(r.stderr_text.find("Unable to handle kernel") !=
			  std::string::npos,
		  c.reported)
		<< r.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(Started, OopsIgnoredSignal,
			 ::testing::ValuesIn(ignored_cases),
			 [](const auto &info) {
				 return std::string(info.param.what);
			 });

} // namespace
