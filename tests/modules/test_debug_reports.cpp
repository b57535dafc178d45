/* The reports of a debug kernel, each from a driver's mistake made in a
 * child process (a BUG ends its process): the words, the place, and a
 * backtrace that names the driver's functions and module. */
#include <cstdint>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "media_host.h"

namespace
{

std::string ko(const std::string &name)
{
	return std::string(MODULE_DIR) + "/" + name + ".ko";
}

const std::string hex = "0x[0-9a-f]+";
/* "function+0xOFF/0xSIZE", of the driver's module when given. */
std::string sym(const std::string &fn, const std::string &module = "")
{
	return fn + "\\+" + hex + "/" + hex +
	       (module.empty() ? "" : " \\[" + module + "\\]");
}
const std::string cut = "------------\\[ cut here \\]------------\n";
const std::string modules_line = "Modules linked in: debug_reports[^\n]*\n";
const std::string end = "---\\[ end trace [0-9a-f]+ \\]---\n";
/* A backtrace that reaches the driver's function, named with its module.
 * (Its caller, the driver's ioctl, may have called it as its last act and
 * so have no frame left to show.) */
std::string through(const std::string &fn)
{
	return "Backtrace:\n(\\[<[0-9a-f]+>\\] [^\n]*\n)*\\[<[0-9a-f]+>\\] "
	       "\\(" +
	       sym(fn, "debug_reports") + "\\) from ";
}
const std::string src = "tests/modules/debug_reports\\.c:[0-9]+";

struct report_case {
	const char *label;
	unsigned cmd;
	unsigned long arg;
	std::vector<std::string> reports; /* each found in standard error */
	bool dies;			  /* by SIGSEGV, after an oops */
	long result;			  /* the ioctl's, when it returns */
};

class DebugReports : public ::testing::TestWithParam<report_case>
{
};

TEST_P(DebugReports, ReportedAsTheDebugKernelDoes)
{
	const report_case &c = GetParam();
	child_result r = run_in_child([&c] {
		if (host_insmod(ko("debug_reports").c_str(), nullptr) != 0)
			return 100;
		int fd = host_open("/dev/debug_reports");
		if (fd < 0)
			return 101;
		long ret = host_ioctl(fd, c.cmd, c.arg);
		return (int)(ret - c.result) == 0 ? 0 : 102;
	});
	if (c.dies) {
		EXPECT_FALSE(r.exited) << r.stderr_text;
		EXPECT_EQ(r.status, SIGSEGV);
	} else {
		EXPECT_TRUE(r.exited && r.status == 0) << r.status << "\n"
						       << r.stderr_text;
	}
	for (const std::string &report : c.reports)
		EXPECT_TRUE(
			std::regex_search(r.stderr_text, std::regex(report)))
			<< report << "\nin:\n"
			<< r.stderr_text;
	if (c.reports.empty()) {
		EXPECT_EQ(r.stderr_text, "");
	}
}

/* A pointer as the kernel prints it. */
const std::string ptr = "[0-9a-f]{8,16}";
const std::string list_check =
	"WARNING: at platform/kernel/list_debug\\.cpp:[0-9]+ ";

const report_case report_cases[] = {
	{ "list_add_corruption",
	  1,
	  0,
	  { cut + list_check + sym("__list_add") +
		    "\\(\\)\nlist_add corruption\\. next->prev should be prev "
		    "\\(" +
		    ptr + "\\), but was " + ptr + "\\. \\(next=" + ptr +
		    "\\)\\.\n" + modules_line + through("corrupt_list_add"),
	    end },
	  false,
	  0 },
	{ "list_del_twice",
	  2,
	  0,
	  { cut + list_check + sym("list_del") +
	    "\\(\\)\nlist_del corruption, " + ptr +
	    "->next is LIST_POISON1 \\(0*100100\\)\n" + modules_line +
	    through("delete_twice") },
	  false,
	  0 },
	{ "kfree_twice",
	  3,
	  0,
	  { "=+\nBUG kmalloc-64: Object already free\n-+\n\nINFO: Allocated "
	    "in " +
	    sym("free_twice", "debug_reports") + "\nINFO: Freed in " +
	    sym("free_twice", "debug_reports") + "\nINFO: Object 0x" + ptr +
	    " @offset=0\n" + "Backtrace:\n[^\n]*\\(" + sym("kfree") +
	    "\\) from [^\n]*\\(" + sym("free_twice", "debug_reports") + "\\)" },
	  false,
	  0 },
	{ "kfree_of_no_block",
	  4,
	  0,
	  { "BUG kmalloc: Invalid object pointer 0x" + ptr + "\n",
	    "\\(" + sym("free_inside", "debug_reports") + "\\)" },
	  false,
	  0 },
	{ "warn_on",
	  5,
	  1,
	  { cut + "WARNING: at " + src + " " +
	    sym("warn_plain", "debug_reports") + "\\(\\)\n" + modules_line +
	    through("warn_plain") + "[^]*" + end },
	  false,
	  1 },
	{ "warn_on_false", 5, 0, {}, false, 0 },
	{ "warn_on_once",
	  6,
	  1,
	  { "^" + cut + "WARNING: at " + src + " " +
	    sym("warn_once", "debug_reports") + "\\(\\)\n[^]*" + end + "$" },
	  false,
	  2 },
	{ "warn_with_text",
	  7,
	  9,
	  { cut + "WARNING: at " + src + " " +
	    sym("warn_text", "debug_reports") +
	    "\\(\\)\njob 9 took too long\n" + modules_line +
	    through("warn_text") },
	  false,
	  1 },
	{ "bug_on",
	  8,
	  1,
	  { "kernel BUG at " + src +
		    "!\nUnable to handle kernel NULL pointer dereference at "
		    "virtual "
		    "address 00000000\nInternal error: Oops: [0-9a-f]+ "
		    "\\[#1\\]\n" +
		    modules_line + "PC is at " + sym("__bug") + "\n",
	    through("bug_on") },
	  true,
	  0 },
	{ "bug_on_false", 8, 0, {}, false, 0 },
};

INSTANTIATE_TEST_SUITE_P(Modules, DebugReports,
			 ::testing::ValuesIn(report_cases),
			 [](const ::testing::TestParamInfo<report_case> &info) {
				 return std::string(info.param.label);
			 });

/* A sequence file's next that leaves the position alone is named as the
 * kernel names a function, with its module. */
TEST(DebugReportsSeqNext, NamesTheFunction)
{
	child_result r = run_in_child([] {
		if (host_insmod(ko("debug_reports").c_str(), nullptr) != 0)
			return 100;
		int fd = host_open_flags("/proc/debug_reports", 0);
		if (fd < 0)
			return 101;
		char buf[256];
		long n = host_read(fd, buf, sizeof(buf));
		if (n <= 0)
			return 102;
		std::string text = host_log();
		std::smatch m;
		return std::regex_search(
			       text, m,
			       std::regex(
				       "<6>buggy seq_file \\.next function " +
				       sym("ms_seq_next", "debug_reports") +
				       " did not update position index\n"))
			       ? 0
			       : 103;
	});
	EXPECT_TRUE(r.exited && r.status == 0) << r.status << "\n"
					       << r.stderr_text;
}

} /* namespace */
