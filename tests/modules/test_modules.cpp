/*
 * Drivers' own modules (NAME.ko, built from C by media_process_add_module)
 * loaded beside media_process through the host kit: what insmod refuses
 * and with which words, parameters, removal and what blocks it, lsmod and
 * modinfo as the kernel's tools print them, exports between modules, a
 * module that leaves a channel behind, an oops in a module's code, and the
 * kernel services a module uses.  Built against the library as it is
 * installed.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "media_host.h"
#include "media_process.h"
#include "media_process_testing.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for the address sanitizer and Clang answers through __has_feature. Under
// either, the oops test expects the sanitizer's report in place of the kernel's.
#define MODULES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODULES_ASAN 1
#endif
#endif

namespace
{

// MODULE_DIR comes from the build and is where the .ko files are looked up.
std::string ko(const std::string &name)
{
	return std::string(MODULE_DIR) + "/" + name + ".ko";
}

/* The log as a reader shows it: one line each, the level's marker
 * first. */
std::vector<std::string> log_lines()
{
	std::vector<std::string> lines;
	for (unsigned i = 0; i < host_log_line_count(); i++) {
		int level = 0;
		const char *text = host_log_line(i, &level);
		lines.push_back("<" + std::to_string(level) + ">" + text);
	}
	return lines;
}

// The whole line must match, level marker included: "<6>good: unloaded" is found, "good: unloaded"
// is not. Searches for part of a line go through all_log.
bool logged(const std::string &line)
{
	for (const std::string &l : log_lines())
		if (l == line)
			return true;
	return false;
}

std::string all_log()
{
	std::string text;
	for (const std::string &l : log_lines())
		text += l + "\n";
	return text;
}

// Asks for the length with no buffer, then fetches the text with one byte more for the terminating
// 0, which the last resize cuts off. Both calls must report the same length, so each use also
// checks the sizing contract.
std::string lsmod()
{
	int n = host_lsmod(nullptr, 0);
	std::string text((size_t)n + 1, '\0');
	EXPECT_EQ(host_lsmod(text.data(), text.size()), n);
	text.resize((size_t)n);
	return text;
}

// Works in two calls as lsmod does. A negative result is an error code: it goes to result if the
// caller gave one, and the text is then empty.
std::string modinfo(const std::string &what, int *result = nullptr)
{
	int n = host_modinfo(what.c_str(), nullptr, 0);
	if (result)
		*result = n;
	if (n < 0)
		return "";
	std::string text((size_t)n + 1, '\0');
	EXPECT_EQ(host_modinfo(what.c_str(), text.data(), text.size()), n);
	text.resize((size_t)n);
	return text;
}

// The buffer is kept small so that longer texts need several reads and the file's position
// handling is used. The loop ends on 0 or on an error, and the check after it accepts only 0.
std::string read_all(int fd)
{
	std::string text;
	char buf[64];
	long n;
	while ((n = host_read(fd, buf, sizeof(buf))) > 0)
		text.append(buf, (size_t)n);
	EXPECT_EQ(n, 0);
	return text;
}

/* The row lsmod prints for a module, sizes left out: "NAME COUNT USERS". */
std::string lsmod_row(const std::string &name)
{
	std::string text = lsmod();
	// The name goes into the pattern as it is, so it must hold no regex characters. Anchoring at a
	// line start and requiring spaces after it keeps a name from matching inside a longer one or
	// in another row's list of users. A row with count 1 and user importer gives "exporter 1
	// importer"; a module that is not listed gives an empty string.
	std::regex row("(^|\n)(" + name + ") +[0-9]+  ([0-9]+)( [^\n]*)?");
	std::smatch m;
	if (!std::regex_search(text, m, row))
		return "";
	return m[2].str() + " " + m[3].str() + m[4].str();
}

// Each test starts and ends with a reset host, so a test may leave modules loaded and files open,
// even no_exit, which rmmod refuses to remove.
class Modules : public ::testing::Test
{
protected:
	void SetUp() override
	{
		host_reset();
		media_fake_reset();
	}
	void TearDown() override { host_reset(); }
};

/* ---- What insmod refuses ------------------------------------------------- */

struct refusal {
	// The label is also the test's name, so it may hold only letters, digits and underscores and
	// must be unique in the table.
	const char *label;
	std::vector<const char *> before; /* modules loaded first */
	// Loaded ahead of the modules in before, so those can use its exports.
	bool media_process;		  /* loaded first */
	std::string file;
	const char *params;
	int result;
	// Lines are compared whole, with their level marker. An empty list means that the log must
	// stay empty; otherwise further lines are allowed.
	std::vector<std::string> log; /* lines the log must hold */
};

class InsmodRefuses : public Modules,
		      public ::testing::WithParamInterface<refusal>
{
};

// Runs one row of the table: it loads what the row needs, notes what lsmod shows, and then
// requires the insmod to fail with the row's result and to leave lsmod's text as it was.
TEST_P(InsmodRefuses, WithTheKernelsResultAndWords)
{
	const refusal &c = GetParam();
	if (c.media_process) {
		ASSERT_EQ(host_module_load(), 0);
	}
	for (const char *m : c.before)
		ASSERT_EQ(host_insmod(ko(m).c_str(), nullptr), 0) << m;
	// Taken after the setup, so it includes the modules loaded on purpose. The log is cleared next
	// so that their messages do not count against a row that expects silence.
	std::string before = lsmod();
	host_log_clear();

	EXPECT_EQ(host_insmod(c.file.c_str(), c.params), c.result);
	for (const std::string &line : c.log)
		EXPECT_TRUE(logged(line)) << line << "\nin:\n" << all_log();
	if (c.log.empty()) {
		EXPECT_EQ(host_log_line_count(), 0u) << all_log();
	}
	/* Nothing of it stays, and no init ran where it must not have. */
	EXPECT_EQ(lsmod(), before);
	EXPECT_EQ(all_log().find("init ran"), std::string::npos) << all_log();
}

/* One byte more than the longest string a parameter takes. */
const std::string too_long_name = "name=" + std::string(1025, 's');

const refusal refusals[] = {
	{ "missing_file",
	  {},
	  false,
	  "/nonexistent/good.ko",
	  nullptr,
	  -ENOENT,
	  {} },
	{ "a_folder", {}, false, MODULE_DIR, nullptr, -EISDIR, {} },
	{ "a_text_file",
	  {},
	  false,
	  MODULE_SOURCE_DIR "/CMakeLists.txt",
	  nullptr,
	  -ENOEXEC,
	  {} },
	{ "a_shared_object_without_module_init",
	  {},
	  false,
	  ko("plain"),
	  nullptr,
	  -ENOEXEC,
	  { "<4>No module found in object" } },
	{ "malloc_and_printf",
	  {},
	  false,
	  ko("uses_libc"),
	  nullptr,
	  -ENOENT,
	  { "<4>uses_libc: Unknown symbol malloc (err 0)",
	    "<4>uses_libc: Unknown symbol printf (err 0)" } },
	{ "a_misspelt_export",
	  {},
	  true,
	  ko("misspelt"),
	  nullptr,
	  -ENOENT,
	  { "<4>misspelt: Unknown symbol media_dst_registr (err 0)" } },
	{ "media_process_not_loaded",
	  {},
	  false,
	  ko("leaks"),
	  nullptr,
	  -ENOENT,
	  { "<4>leaks: Unknown symbol media_dst_register (err 0)",
	    "<4>leaks: Unknown symbol media_src_register (err 0)",
	    "<4>leaks: Unknown symbol media_info_register (err 0)" } },
	{ "the_exporter_not_loaded",
	  {},
	  false,
	  ko("importer"),
	  nullptr,
	  -ENOENT,
	  { "<4>importer: Unknown symbol exporter_scale (err 0)" } },
	{ "loaded_twice", { "good" }, false, ko("good"), nullptr, -EEXIST, {} },
	{ "an_export_exported_already",
	  { "exporter" },
	  false,
	  ko("exporter_twin"),
	  nullptr,
	  -ENOEXEC,
	  { "<3>exporter_twin: exports duplicate symbol exporter_scale "
	    "(owned by exporter)" } },
	{ "an_unknown_parameter",
	  {},
	  false,
	  ko("good"),
	  "channel=2 colour=3",
	  -EINVAL,
	  { "<3>good: Unknown parameter `colour'" } },
	{ "an_int_that_does_not_parse",
	  {},
	  false,
	  ko("good"),
	  "channel=x3",
	  -EINVAL,
	  { "<3>good: `x3' invalid for parameter `channel'" } },
	{ "an_int_without_value",
	  {},
	  false,
	  ko("good"),
	  "channel",
	  -EINVAL,
	  { "<3>good: `' invalid for parameter `channel'" } },
	{ "a_ushort_out_of_range",
	  {},
	  false,
	  ko("good"),
	  "count=65536",
	  -EINVAL,
	  { "<3>good: `65536' invalid for parameter `count'" } },
	{ "a_negative_uint",
	  {},
	  false,
	  ko("good"),
	  "limit=-1",
	  -EINVAL,
	  { "<3>good: `-1' invalid for parameter `limit'" } },
	{ "a_bool_that_is_no_bool",
	  {},
	  false,
	  ko("good"),
	  "verbose=maybe",
	  -EINVAL,
	  { "<3>good: `maybe' invalid for parameter `verbose'" } },
	{ "a_byte_out_of_range",
	  {},
	  false,
	  ko("good"),
	  "tag=256",
	  -EINVAL,
	  { "<3>good: `256' invalid for parameter `tag'" } },
	{ "a_string_one_byte_too_long",
	  {},
	  false,
	  ko("good"),
	  too_long_name.c_str(),
	  -ENOSPC,
	  { "<3>name: string parameter too long",
	    "<3>good: `" + std::string(1025, 's') +
		    "' too large for parameter `name'" } },
	{ "an_init_that_fails",
	  {},
	  true,
	  ko("init_fails"),
	  nullptr,
	  -ENODEV,
	  { "<3>init_fails: no device" } },
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the
// struct's bytes.
void PrintTo(const refusal &c, std::ostream *os)
{
	*os << c.label;
}

INSTANTIATE_TEST_SUITE_P(Modules, InsmodRefuses, ::testing::ValuesIn(refusals),
			 [](const ::testing::TestParamInfo<refusal> &info) {
				 return std::string(info.param.label);
			 });

/* A failed init's module is gone, with what it left registered, and its
 * exit never ran. */
TEST_F(Modules, AFailedInitLeavesNothingBehind)
{
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_EQ(host_insmod(ko("init_fails").c_str(), nullptr), -ENODEV);
	// MEDIA_ERR_BAD_CHAN means that the channel is no longer known, so the registration made
	// before the init failed was dropped.
	EXPECT_EQ(media_unbind_dst(0x106), MEDIA_ERR_BAD_CHAN);
	EXPECT_NE(all_log().find("module init_fails removed with dst channel "
				 "0x106 registered: unbound and unregistered"),
		  std::string::npos)
		<< all_log();
	EXPECT_EQ(all_log().find("exit ran"), std::string::npos);
	/* media_process is not held by it. */
	EXPECT_EQ(host_rmmod("media_process"), 0);
}

/* ---- Parameters, files and removal of a module that behaves -------------- */

TEST_F(Modules, ParametersReachTheModule)
{
	// Quotes keep the space inside one value, and a bool without a value means true. Integers take
	// C prefixes: 0x10 arrives as 16 and 010, being octal, as 8.
	ASSERT_EQ(host_insmod(ko("good").c_str(),
			      "channel=3 name=\"enc three\" verbose count=0x10 "
			      "level=-2 offset=-70000 mask=0xffff limit=010 "
			      "tag=255"),
		  0);
	EXPECT_TRUE(logged("<6>good: loaded, channel 3, name enc three"))
		<< all_log();
	// The host's descriptors start at 3, so the checks ask for at least 3 and a negative error
	// code fails them.
	int fd = host_open("/dev/good");
	ASSERT_GE(fd, 3);
	// The line is 101 bytes long, so read_all collects it in reads of 64 and 37. The mask is
	// printed in hex without its prefix.
	EXPECT_EQ(read_all(fd), "channel=3 name=enc three verbose=1 count=16 "
				"level=-2 offset=-70000 mask=ffff limit=8 "
				"tag=255 opens=1\n");
	EXPECT_EQ(host_ioctl(fd, 0, 0), 3);
	EXPECT_EQ(host_close(fd), 0);
	EXPECT_EQ(host_rmmod("good"), 0);
	EXPECT_TRUE(logged("<6>good: unloaded"));
	// Removal takes the device node away with the module.
	EXPECT_EQ(host_open("/dev/good"), -ENOENT);
}

/* The longest string a parameter takes, to the last byte. */
TEST_F(Modules, AStringOfTheLargestLengthIsTaken)
{
	const std::string longest(1024, 'n');
	ASSERT_EQ(host_insmod(ko("good").c_str(), ("name=" + longest).c_str()),
		  0)
		<< all_log();
	int fd = host_open("/dev/good");
	ASSERT_GE(fd, 3);
	EXPECT_NE(read_all(fd).find(" name=" + longest + " verbose="),
		  std::string::npos);
	host_close(fd);
}

TEST_F(Modules, EachLoadStartsFromTheModulesOwnData)
{
	// The first load changes channel and name, and the two after it pass no parameters. They must
	// show 0 and "good" again, which fails if the statics kept their values from the load before.
	for (int load = 0; load < 3; load++) {
		SCOPED_TRACE(load);
		ASSERT_EQ(host_insmod(ko("good").c_str(),
				      load == 0 ? "channel=5 name=x" : ""),
			  0);
		// Two opens show the counter rising within one load; it must be back at 1 on the next
		// load.
		for (int open = 1; open <= 2; open++) {
			int fd = host_open("/dev/good");
			ASSERT_GE(fd, 3);
			std::string text = read_all(fd);
			EXPECT_NE(text.find(load == 0 ? "channel=5 name=x "
						      : "channel=0 name=good "),
				  std::string::npos)
				<< text;
			EXPECT_NE(text.find("opens=" + std::to_string(open)),
				  std::string::npos)
				<< text;
			host_close(fd);
		}
		ASSERT_EQ(host_rmmod("good"), 0);
	}
}

TEST_F(Modules, RmmodRefusesWhatTheKernelRefuses)
{
	EXPECT_EQ(host_rmmod("good"), -ENOENT);
	EXPECT_EQ(host_rmmod(""), -ENOENT);
	EXPECT_EQ(host_rmmod("media_process"), -ENOENT);

	/* While a file of it is open. */
	ASSERT_EQ(host_insmod(ko("good").c_str(), nullptr), 0);
	int fd = host_open("/dev/good");
	ASSERT_GE(fd, 3);
	EXPECT_EQ(lsmod_row("good"), "good 1");
	EXPECT_EQ(host_rmmod("good"), -EBUSY);
	host_close(fd);
	EXPECT_EQ(lsmod_row("good"), "good 0");
	EXPECT_EQ(host_rmmod("good"), 0);

	/* An init without an exit. */
	ASSERT_EQ(host_insmod(ko("no_exit").c_str(), nullptr), 0);
	EXPECT_EQ(host_rmmod("no_exit"), -EBUSY);
	EXPECT_NE(lsmod_row("no_exit"), "");

	/* media_process while a module uses its exports, by either call. */
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_EQ(host_insmod(ko("leaks").c_str(), nullptr), 0);
	EXPECT_EQ(lsmod_row("media_process"), "media_process 1 leaks");
	EXPECT_EQ(host_rmmod("media_process"), -EWOULDBLOCK);
	EXPECT_EQ(host_module_unload(), -EBUSY);
	EXPECT_EQ(host_rmmod("leaks"), 0);
	EXPECT_EQ(host_rmmod("media_process"), 0);
	EXPECT_EQ(host_module_loaded(), 0);
}

TEST_F(Modules, AResetRemovesEveryModule)
{
	ASSERT_EQ(host_module_load(), 0);
	// The exporter must be loaded before the importer, whose symbol would otherwise not resolve.
	ASSERT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	ASSERT_EQ(host_insmod(ko("importer").c_str(), nullptr), 0);
	ASSERT_EQ(host_insmod(ko("no_exit").c_str(), nullptr), 0);
	ASSERT_EQ(host_insmod(ko("good").c_str(), nullptr), 0);
	// With this file left open, three of the modules would refuse rmmod: good is in use, exporter
	// has a user and no_exit has no exit. The reset must remove them all the same.
	int fd = host_open("/dev/good");
	ASSERT_GE(fd, 3);
	EXPECT_EQ(host_reset(), 0);
	// With nothing loaded, the text is the header alone.
	EXPECT_EQ(lsmod(), "Module                  Size  Used by\n");
	EXPECT_EQ(host_open("/dev/good"), -ENOENT);
	/* And they load again. */
	EXPECT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	EXPECT_EQ(host_insmod(ko("no_exit").c_str(), nullptr), 0);
}

/* ---- Exports between modules -----------------------------------------------
 */

TEST_F(Modules, AModuleUsesAnotherModulesExport)
{
	ASSERT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	ASSERT_EQ(host_insmod(ko("importer").c_str(), nullptr), 0);
	EXPECT_TRUE(logged("<6>importer: exporter_scale(7) = 21")) << all_log();
	EXPECT_EQ(lsmod_row("exporter"), "exporter 1 importer");
	EXPECT_EQ(lsmod_row("importer"), "importer 0");
	EXPECT_NE(modinfo("importer").find("\ndepends:        exporter\n"),
		  std::string::npos)
		<< modinfo("importer");
	EXPECT_EQ(host_rmmod("exporter"), -EWOULDBLOCK);
	EXPECT_EQ(host_rmmod("importer"), 0);
	EXPECT_EQ(lsmod_row("exporter"), "exporter 0");
	EXPECT_EQ(host_rmmod("exporter"), 0);
}

/* Which shared_helper a module's call runs: only an export crosses
 * between modules, and a module's own function is its own. */
struct binding {
	const char *label;
	std::vector<const char *> before; /* modules loaded first */
	const char *module;
	int result;
	std::string line;
};

class Bindings : public Modules, public ::testing::WithParamInterface<binding>
{
};

TEST_P(Bindings, OnlyExportsCrossModules)
{
	const binding &c = GetParam();
	for (const char *m : c.before)
		ASSERT_EQ(host_insmod(ko(m).c_str(), nullptr), 0) << m;
	EXPECT_EQ(host_insmod(ko(c.module).c_str(), nullptr), c.result)
		<< all_log();
	EXPECT_TRUE(logged(c.line)) << c.line << "\nin:\n" << all_log();
}

const binding bindings[] = {
	/* hidden_helper's own shared_helper gives 101. */
	{ "a_hidden_global_never_serves_an_import",
	  { "hidden_helper", "helper_exporter" },
	  "helper_user",
	  0,
	  "<6>helper_user: shared_helper(1) = 201" },
	{ "an_export_loaded_before_a_hidden_global",
	  { "helper_exporter", "hidden_helper" },
	  "helper_user",
	  0,
	  "<6>helper_user: shared_helper(1) = 201" },
	{ "a_modules_own_call_binds_inside_it",
	  { "helper_exporter" },
	  "own_helper",
	  0,
	  "<6>own_helper: shared_helper(1) = 301" },
	/* Linked without the module flags, its global would be found
	 * first: the import is refused rather than bound to it. */
	{ "a_global_of_a_module_linked_by_hand",
	  { "hidden_helper_by_hand", "helper_exporter" },
	  "helper_user",
	  -ENOEXEC,
	  "<3>helper_user: symbol shared_helper of helper_exporter is taken "
	  "by a global that no module exports" },
};

void PrintTo(const binding &c, std::ostream *os)
{
	*os << c.label;
}

INSTANTIATE_TEST_SUITE_P(Modules, Bindings, ::testing::ValuesIn(bindings),
			 [](const ::testing::TestParamInfo<binding> &info) {
				 return std::string(info.param.label);
			 });

/* ---- lsmod and modinfo
 * ------------------------------------------------------- */

TEST_F(Modules, LsmodListsTheNewestFirst)
{
	EXPECT_EQ(lsmod(), "Module                  Size  Used by\n");
	ASSERT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_EQ(host_insmod(ko("importer").c_str(), nullptr), 0);
	ASSERT_EQ(host_insmod(ko("leaks").c_str(), nullptr), 0);
	std::string text = lsmod();
	// Rows come in the reverse of the load order. Sizes depend on the build, so the pattern
	// accepts any digits, and the length check after it fixes the width: the header ends at 38,
	// and the first row has 19 for the name, 1 space, 8 for the size, 2 spaces and the digit 0, 31
	// in all.
	std::regex table("Module                  Size  Used by\n"
			 "leaks               +[0-9]+  0\n"
			 "importer            +[0-9]+  0\n"
			 "media_process       +[0-9]+  1 leaks\n"
			 "exporter            +[0-9]+  1 importer\n");
	EXPECT_TRUE(std::regex_match(text, table)) << text;
	/* The size column is eight wide after the 19 of the name. */
	EXPECT_EQ(text.find('\n', 38) - 38, 31u) << text;

	/* snprintf's contract: the whole length, a cut text ended by 0. */
	char small[8];
	// Eight bytes hold seven characters and the terminating 0, so the text is cut after "Module ",
	// yet the result is still the full length.
	EXPECT_EQ(host_lsmod(small, sizeof(small)), (int)text.size());
	EXPECT_STREQ(small, "Module ");
	EXPECT_EQ(host_lsmod(nullptr, 0), (int)text.size());
}

/* The same facts as lsmod's, as data: each row's name, size, count and
 * users, the newest first. */
TEST_F(Modules, TheListAsDataIsLsmods)
{
	ASSERT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_EQ(host_insmod(ko("importer").c_str(), nullptr), 0);
	ASSERT_EQ(host_insmod(ko("leaks").c_str(), nullptr), 0);
	int fd = host_open("/dev/leaks");
	ASSERT_GE(fd, 3);

	std::string rows = "Module                  Size  Used by\n";
	unsigned index = 0;
	for (;; index++) {
		struct host_module info = { 0, -1, 99 };
		char name[64];
		int n = host_module_at(index, &info, name, sizeof(name));
		if (n < 0) {
			EXPECT_EQ(n, -ENOENT);
			break;
		}
		ASSERT_EQ((size_t)n, strlen(name));
		char row[128];
		snprintf(row, sizeof(row), "%-19s %8lu  %d", name, info.size,
			 info.use_count);
		rows += row;
		for (unsigned u = 0; u < info.user_count; u++) {
			char user[64];
			ASSERT_GT(host_module_user(name, u, user, sizeof(user)),
				  0);
			rows += std::string(u ? "," : " ") + user;
		}
		EXPECT_EQ(host_module_user(name, info.user_count, nullptr, 0),
			  -ENOENT);
		rows += "\n";
	}
	EXPECT_EQ(index, 4u);
	EXPECT_EQ(rows, lsmod());
	EXPECT_EQ(lsmod_row("leaks"), "leaks 1");
	EXPECT_EQ(host_module_user("no_such_module", 0, nullptr, 0), -ENOENT);

	/* snprintf's contract for the name. */
	char small[4];
	EXPECT_EQ(host_module_at(0, nullptr, small, sizeof(small)), 5);
	EXPECT_STREQ(small, "lea");
	EXPECT_EQ(host_module_at(0, nullptr, nullptr, 0), 5);
	host_close(fd);
}

/* A module's parameters by its file or its name, in modinfo's order. */
TEST_F(Modules, ParametersAsData)
{
	const std::vector<std::string> good = { "channel", "count", "level",
						"limit",   "mask",  "name",
						"offset",  "tag",   "verbose" };
	ASSERT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	const struct {
		std::string what;
		std::vector<std::string> names;
		int end; /* past the last */
	} cases[] = {
		{ ko("good"), good, -ENOENT },
		{ ko("exporter"), {}, -ENOENT },
		{ "exporter", {}, -ENOENT },
		{ "media_process", {}, -ENOENT },
		{ "no_such_module", {}, -ENOENT },
		{ ko("plain"), {}, -ENOEXEC },
		{ MODULE_DIR, {}, -ENOEXEC },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<std::string> names;
		int n;
		char name[32];
		while ((n = host_module_param(c.what.c_str(),
					      (unsigned)names.size(), name,
					      sizeof(name))) >= 0)
			names.push_back(name);
		EXPECT_EQ(names, c.names);
		EXPECT_EQ(n, c.end);
	}
	/* Loaded, the same as its file. */
	ASSERT_EQ(host_insmod(ko("good").c_str(), nullptr), 0);
	for (unsigned i = 0; i < good.size(); i++) {
		char name[32];
		ASSERT_GT(host_module_param("good", i, name, sizeof(name)), 0);
		EXPECT_EQ(name, good[i]);
	}
	EXPECT_EQ(host_module_param(nullptr, 0, nullptr, 0), -EINVAL);
}

/* The loaded module an address lies in, by the loader's name. */
TEST_F(Modules, AnAddressNamesItsModule)
{
	ASSERT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	ASSERT_EQ(host_insmod(ko("importer").c_str(), nullptr), 0);
	/* Looked up in the module's own scope, so that nothing ties it to
	 * this program once it is removed. */
	void *handle = dlopen(ko("exporter").c_str(), RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr);
	void *scale = dlsym(handle, "exporter_scale");
	dlclose(handle);
	ASSERT_NE(scale, nullptr);
	char name[16];
	EXPECT_EQ(host_module_of(scale, name, sizeof(name)), 8);
	EXPECT_STREQ(name, "exporter");
	static int here;
	EXPECT_EQ(host_module_of(&here, name, sizeof(name)), -ENOENT);
	ASSERT_EQ(host_rmmod("importer"), 0);
	ASSERT_EQ(host_rmmod("exporter"), 0);
	EXPECT_EQ(host_module_of(scale, name, sizeof(name)), -ENOENT);
}

/* A module's notifier hears media_process come and go as any module,
 * its failed start included. */
TEST_F(Modules, NotifiersHearMediaProcessAsAnyModule)
{
	ASSERT_EQ(host_insmod(ko("watcher").c_str(), nullptr), 0);
	host_log_clear();
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_EQ(host_module_unload(), 0);
	ASSERT_EQ(host_fail("misc_register", -ENODEV), 0);
	EXPECT_NE(host_module_load(), 0);
	ASSERT_EQ(host_fail("misc_register", 0), 0);
	ASSERT_EQ(host_insmod(ko("exporter").c_str(), nullptr), 0);
	ASSERT_EQ(host_rmmod("exporter"), 0);
	std::vector<std::string> heard;
	for (const std::string &line : log_lines())
		if (line.rfind("<6>watcher: ", 0) == 0)
			heard.push_back(line.substr(12));
	EXPECT_EQ(heard, (std::vector<std::string>{
				 "coming media_process", "live media_process",
				 "going media_process", "coming media_process",
				 "going media_process", "coming exporter",
				 "live exporter", "going exporter" }));
}

/* However the file is named, the module loads from it and lsmod and
 * modinfo name the file itself, by its absolute path: a bare name that
 * the dynamic linker would look for in its own folders, a path through a
 * link, one with "..". */
TEST_F(Modules, NamedAnyWayItLoadsAsItsOwnFile)
{
	char *real_dir = realpath(MODULE_DIR, nullptr);
	ASSERT_NE(real_dir, nullptr);
	const std::string dir = real_dir;
	free(real_dir);
	char link_dir[] = "/tmp/modules_named_XXXXXX";
	ASSERT_NE(mkdtemp(link_dir), nullptr);
	const std::string link = std::string(link_dir) + "/other_name.ko";
	ASSERT_EQ(symlink(ko("good").c_str(), link.c_str()), 0);
	char cwd[PATH_MAX];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);

	struct naming {
		const char *label;
		std::string from; /* working folder */
		std::string file;
	};
	const naming namings[] = {
		{ "absolute", cwd, ko("good") },
		{ "bare_name", dir, "good.ko" },
		{ "relative", dir + "/..", "modules/../modules/good.ko" },
		{ "through_a_link", cwd, link },
		{ "dot_dot", cwd,
		  std::string(MODULE_DIR) + "/../modules/good.ko" },
	};
	for (const naming &n : namings) {
		SCOPED_TRACE(n.label);
		ASSERT_EQ(chdir(n.from.c_str()), 0);
		EXPECT_EQ(host_insmod(n.file.c_str(), nullptr), 0) << all_log();
		std::string info = modinfo("good");
		EXPECT_EQ(info.substr(0, info.find('\n')),
			  "filename:       " + dir + "/good.ko");
		EXPECT_EQ(host_rmmod("good"), 0);
	}
	EXPECT_EQ(chdir(cwd), 0);
	unlink(link.c_str());
	rmdir(link_dir);
}

/* A module's file with megabytes more in it (debug information, say)
 * loads as the small one does, from the copy it is. */
TEST_F(Modules, ABigFileLoadsAsASmallOne)
{
	char dir[] = "/tmp/modules_big_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string big = std::string(dir) + "/good.ko";
	FILE *in = fopen(ko("good").c_str(), "rb");
	FILE *out = fopen(big.c_str(), "wb");
	ASSERT_NE(in, nullptr);
	ASSERT_NE(out, nullptr);
	std::vector<char> bytes(1 << 16);
	size_t n;
	while ((n = fread(bytes.data(), 1, bytes.size(), in)) > 0)
		ASSERT_EQ(fwrite(bytes.data(), 1, n, out), n);
	std::fill(bytes.begin(), bytes.end(), 0);
	for (int i = 0; i < 48; i++) /* 3 MiB after the module's bytes */
		ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out),
			  bytes.size());
	fclose(in);
	ASSERT_EQ(fclose(out), 0);

	EXPECT_EQ(host_insmod(big.c_str(), "channel=2"), 0) << all_log();
	std::string info = modinfo("good");
	EXPECT_EQ(info.substr(0, info.find('\n')), "filename:       " + big);
	EXPECT_EQ(host_rmmod("good"), 0);
	unlink(big.c_str());
	rmdir(dir);
}

/* A file cut short, or empty, is no module: refused, nothing loaded. */
TEST_F(Modules, ATruncatedFileIsRefused)
{
	char path[] = "/tmp/modules_cut_XXXXXX";
	int out = mkstemp(path);
	ASSERT_GE(out, 0);
	FILE *in = fopen(ko("good").c_str(), "rb");
	ASSERT_NE(in, nullptr);
	std::vector<char> whole(1 << 20);
	whole.resize(fread(whole.data(), 1, whole.size(), in));
	fclose(in);
	ASSERT_GT(whole.size(), 4096u);
	const std::string before = lsmod();
	for (size_t keep : { (size_t)0, (size_t)4, (size_t)64, (size_t)1024,
			     whole.size() / 2, whole.size() - 1 }) {
		SCOPED_TRACE(keep);
		ASSERT_EQ(ftruncate(out, 0), 0);
		ASSERT_EQ(pwrite(out, whole.data(), keep, 0), (ssize_t)keep);
		EXPECT_EQ(host_insmod(path, nullptr), -ENOEXEC);
		EXPECT_EQ(lsmod(), before);
		int result = 0;
		modinfo(path, &result);
		EXPECT_EQ(result, -ENOEXEC);
	}
	close(out);
	unlink(path);
}

TEST_F(Modules, ModinfoOfAFileAsTheToolPrintsIt)
{
	ASSERT_EQ(host_module_load(), 0);
	std::string text = modinfo(ko("good"));
	// Parameters come sorted by name and not in the order of the source. One with a description
	// shows it with the type in brackets, and one without shows just the type.
	std::regex info("filename:       /.*/good\\.ko\n"
			"license:        GPL\n"
			"author:         Media Team <media@example.com>\n"
			"description:    a module that behaves\n"
			"version:        1\\.2\n"
			"depends:        \n"
			"name:           good\n"
			"parm:           channel:encoder channel \\(int\\)\n"
			"parm:           count:ushort\n"
			"parm:           level:short\n"
			"parm:           limit:uint\n"
			"parm:           mask:ulong\n"
			"parm:           name:what the device calls itself "
			"\\(charp\\)\n"
			"parm:           offset:long\n"
			"parm:           tag:byte\n"
			"parm:           verbose:bool\n");
	EXPECT_TRUE(std::regex_match(text, info)) << text;
	/* A file that needs media_process depends on it; loaded, the same
	 * text by its name. */
	std::string leaks = modinfo(ko("leaks"));
	EXPECT_NE(leaks.find("\ndepends:        media_process\n"),
		  std::string::npos)
		<< leaks;
	ASSERT_EQ(host_insmod(ko("leaks").c_str(), nullptr), 0);
	// The name of a loaded module must lead to the same text as its file, the filename line
	// included.
	EXPECT_EQ(modinfo("leaks"), leaks);
}

TEST_F(Modules, ModinfoOfMediaProcessAndWhatIsNoModule)
{
	EXPECT_EQ(modinfo("media_process"), "filename:       (builtin)\n"
					    "description:    media_process\n"
					    "version:        1:1.0\n"
					    "depends:        \n"
					    "name:           media_process\n");
	int result = 0;
	modinfo("no_such_module", &result);
	EXPECT_EQ(result, -ENOENT);
	// A file or folder that exists but is no module gives -ENOEXEC, and an unknown name gives
	// -ENOENT. For the folder this differs from insmod, which answers -EISDIR.
	modinfo(MODULE_SOURCE_DIR "/CMakeLists.txt", &result);
	EXPECT_EQ(result, -ENOEXEC);
	modinfo(ko("plain"), &result);
	EXPECT_EQ(result, -ENOEXEC);
	modinfo(MODULE_DIR, &result);
	EXPECT_EQ(result, -ENOEXEC);
	EXPECT_EQ(host_modinfo(nullptr, nullptr, 0), -EINVAL);
}

/* ---- A module that leaves its channel behind -------------------------------
 */

TEST_F(Modules, WhatAModuleLeftRegisteredGoesWithIt)
{
	ASSERT_EQ(host_module_load(), 0);
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 3);
	media_fake_remember_bindings(1);
	ASSERT_EQ(media_fake_register_src(0x100, 640, 480), 0);
	ASSERT_EQ(host_insmod(ko("leaks").c_str(), nullptr), 0);
	media_bind_param bind = { 0x100, 0x107 };
	ASSERT_EQ(host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind), 0);
	int arg = 0;
	ASSERT_EQ(media_info_find(77, &arg), 7);
	ASSERT_EQ(media_get_vpu_status(), 1);
	host_log_clear();
	media_fake_log_clear();

	EXPECT_EQ(host_rmmod("leaks"), 0);
	for (const char *line :
	     { "module leaks removed with dst channel 0x107 registered: "
	       "unbound and unregistered",
	       "module leaks removed with src channel 0x103 registered: "
	       "unbound and unregistered",
	       "<3>leaks: misc device leaks left registered: deregistered",
	       "<3>leaks: proc entry driver/leaks left registered: removed",
	       "module leaks removed with provider 77 registered: "
	       "unregistered",
	       "module leaks removed with the VPU hook registered: "
	       "unregistered" })
		EXPECT_NE(all_log().find(line), std::string::npos)
			<< line << "\nin:\n"
			<< all_log();
	/* The fake source was told to let go, and nothing points into the
	 * unmapped module: the channel, the provider and the hook are
	 * gone, the source reports no peer. */
	bool src_unbound = false;
	for (unsigned i = 0; i < media_fake_call_count(); i++)
		src_unbound = src_unbound || media_fake_call_at(i)->entry ==
						     MEDIA_FAKE_SRC_UNBIND;
	EXPECT_TRUE(src_unbound);
	EXPECT_EQ(media_unbind_dst(0x107), MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(media_info_find(77, &arg), MEDIA_ERR_NULL_PTR) << "none left";
	media_bind_param query = { 0x100, 0 };
	EXPECT_EQ(host_ioctl(fd, MEDIA_IOC_GETBIND, (unsigned long)&query), 0);
	EXPECT_EQ(query.dst, 0u);
	EXPECT_EQ(host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind),
		  MEDIA_ERR_BAD_CHAN);
	EXPECT_EQ(host_open("/dev/leaks"), -ENOENT);
	EXPECT_EQ(host_open("/proc/driver/leaks"), -ENOENT);
	host_close(fd);
	/* Its VPU channel is no longer registered: the status file, which
	 * asks each registered source, finds none there (asking one left
	 * behind would run unmapped code, so in a child). */
	child_result status = run_in_child([] {
		int proc = host_open(MEDIA_PROC_PATH);
		if (proc < 0)
			return 2;
		std::string text;
		char buf[256];
		long n;
		while ((n = host_read(proc, buf, sizeof(buf))) > 0)
			text.append(buf, (size_t)n);
		host_close(proc);
		return text.find("VPU CHAN 3 NOT CREAT\n") != std::string::npos
			       ? 0
			       : 1;
	});
	EXPECT_TRUE(status.exited && status.status == 0)
		<< status.exited << " " << status.status << "\n"
		<< status.stderr_text;
}

/* The tracer's own lines and the loader's about it, in order. */
std::vector<std::string> tracer_lines()
{
	std::vector<std::string> lines;
	for (const std::string &l : log_lines())
		if (l.find("tracer") != std::string::npos)
			lines.push_back(l);
	return lines;
}

/* A module's probes on media_process's tracepoints hear each call into a
 * driver's table with its result; probes left registered at rmmod go
 * with the module, so the next call does not run its unmapped code. */
TEST_F(Modules, ProbesFollowTheTableCallsAndGoWithTheModule)
{
	ASSERT_EQ(host_module_load(), 0);
	int fd = host_open(MEDIA_DEVICE_PATH);
	ASSERT_GE(fd, 3);
	ASSERT_EQ(media_fake_register_src(0x100, 640, 480), 0);
	ASSERT_EQ(media_fake_register_dst(0x101, 640, 480), 0);
	media_bind_param bind = { 0x100, 0x101 };
	for (const char *keep : { "keep=0", "keep=1" }) {
		SCOPED_TRACE(keep);
		media_bind_param query = { 0, 0x101 };
		ASSERT_EQ(host_insmod(ko("tracer").c_str(), keep), 0);
		host_log_clear();
		ASSERT_EQ(host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind),
			  0);
		ASSERT_EQ(host_ioctl(fd, MEDIA_IOC_GETBIND,
				     (unsigned long)&query),
			  0);
		ASSERT_EQ(
			host_ioctl(fd, MEDIA_IOC_UNBIND, (unsigned long)&bind),
			0);
		ASSERT_EQ(host_rmmod("tracer"), 0);
		std::vector<std::string> want = { "<6>tracer: dst bind = 0",
						  "<6>tracer: src bind = 0",
						  "<6>tracer: dst getbind = 0",
						  "<6>tracer: src unbind = 0" };
		if (std::string(keep) == "keep=1") {
			/* Still registered while media_process looks for
			 * bindings into the going module. */
			want.push_back("<6>tracer: src getbind = 0");
			want.push_back("<6>tracer: dst getbind = 0");
			want.push_back("<3>tracer: probe of tracepoint "
				       "media_dst_call left registered: "
				       "unregistered");
			want.push_back("<3>tracer: probe of tracepoint "
				       "media_src_call left registered: "
				       "unregistered");
		}
		EXPECT_EQ(tracer_lines(), want) << all_log();
		/* Gone with the module: nothing calls them. */
		host_log_clear();
		ASSERT_EQ(host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&bind),
			  0);
		ASSERT_EQ(
			host_ioctl(fd, MEDIA_IOC_UNBIND, (unsigned long)&bind),
			0);
		EXPECT_EQ(tracer_lines(), std::vector<std::string>{});
	}
	host_close(fd);
}

/* ---- An oops in a module's code
 * ----------------------------------------------- */

int bind_into_the_module()
{
	// Runs in a child process because the bind is meant to end it. Statuses 2 and 3 tell which
	// part of the setup failed, so that a broken setup is not taken for the oops.
	host_reset();
	media_fake_reset();
	if (host_module_load() != 0)
		return 2;
	int fd = host_open(MEDIA_DEVICE_PATH);
	if (fd < 0 || host_insmod(ko("oops_bind").c_str(), nullptr) != 0)
		return 3;
	media_fake_register_src(0x101, 64, 64);
	media_bind_param p = { 0x101, 0x101 };
	host_ioctl(fd, MEDIA_IOC_BIND, (unsigned long)&p);
	return 0; /* not reached: the report ends the program */
}

TEST_F(Modules, AnOopsInAModuleNamesIt)
{
	// The fault would end the whole test program if it happened here, so the child takes it and
	// its stderr is examined.
	child_result r = run_in_child(bind_into_the_module);
#ifdef MODULES_ASAN
	/* The sanitizer's own report stands in for the oops. */
	EXPECT_FALSE(r.exited && r.status == 0) << r.stderr_text;
#else
	ASSERT_FALSE(r.exited) << r.status << "\n" << r.stderr_text;
	// When the child did not exit by itself, status holds the signal that ended it.
	EXPECT_EQ(r.status, SIGSEGV);
	const std::string hex = "[0-9a-f]+";
	// Addresses and offsets change with the build, so the patterns accept any hex digits. They
	// require the faulting function with its module's name, and media_bind as its caller.
	for (const std::string &expected :
	     { std::string("Unable to handle kernel NULL pointer dereference "
			   "at virtual address 00000000\n"),
	       std::string("\nModules linked in: oops_bind media_process\n"),
	       "\nPC is at oops_bind_bind\\+0x" + hex + "/0x" + hex +
		       " \\[oops_bind\\]\n",
	       "\\(oops_bind_bind\\+0x" + hex + "/0x" + hex +
		       " \\[oops_bind\\]\\) from \\[<" + hex +
		       ">\\] \\(media_bind\\+0x" })
		EXPECT_TRUE(
			std::regex_search(r.stderr_text, std::regex(expected)))
			<< expected << "\nin:\n"
			<< r.stderr_text;
#endif
}

/* An oops in a driver's open or release reports as one in its ioctl: the
 * driver's function by name and module, and a chain that ends where the
 * call entered the kernel. */
struct open_oops_row {
	const char *what;
	const char *function;
	const char *entry; /* the kit's call, where the chain enters */
};

void PrintTo(const open_oops_row &r, std::ostream *os)
{
	*os << r.what;
}

class OopsInFileCalls : public ::testing::TestWithParam<open_oops_row>
{
};

TEST_P(OopsInFileCalls, NameTheDriversFunction)
{
	const open_oops_row &row = GetParam();
	child_result r = run_in_child([&row] {
		host_reset();
		std::string param = std::string("at=") + row.what;
		if (host_insmod(ko("oops_open").c_str(), param.c_str()) != 0)
			return 3;
		int fd = host_open("/dev/oops_open");
		if (fd < 0)
			return 4;
		host_close(fd);
		return 0; /* not reached: the report ends the program */
	});
#ifdef MODULES_ASAN
	EXPECT_FALSE(r.exited && r.status == 0) << r.stderr_text;
#else
	ASSERT_FALSE(r.exited) << r.status << "\n" << r.stderr_text;
	EXPECT_EQ(r.status, SIGSEGV);
	const std::string hex = "[0-9a-f]+";
	const std::string fn = row.function;
	for (const std::string &expected :
	     { std::string("Unable to handle kernel NULL pointer dereference "
			   "at virtual address 00000000\n"),
	       std::string("\nModules linked in: oops_open\n"),
	       "\nPC is at " + fn + "\\+0x" + hex + "/0x" + hex +
		       " \\[oops_open\\]\n",
	       "\\(" + fn + "\\+0x" + hex + "/0x" + hex +
		       " \\[oops_open\\]\\) from \\[<" + hex + ">\\] ",
	       "\\] \\(" + std::string(row.entry) + "\\+0x" + hex + "/0x" +
		       hex + "\\)\n---\\[ end trace" })
		EXPECT_TRUE(
			std::regex_search(r.stderr_text, std::regex(expected)))
			<< expected << "\nin:\n"
			<< r.stderr_text;
#endif
}

const open_oops_row open_oops_rows[] = {
	{ "open", "oops_open_open", "host_open" },
	{ "release", "oops_open_release", "host_close" },
};

INSTANTIATE_TEST_SUITE_P(Modules, OopsInFileCalls,
			 ::testing::ValuesIn(open_oops_rows),
			 [](const ::testing::TestParamInfo<open_oops_row> &i) {
				 return std::string(i.param.what);
			 });

/* ---- Kernel services from C
 * ------------------------------------------------------ */

TEST_F(Modules, AModuleUsesEachKernelService)
{
	ASSERT_EQ(host_module_load(), 0);
	// Overrides the module's default of 2, so three records in the file also show that the
	// parameter arrived.
	ASSERT_EQ(host_insmod(ko("services").c_str(), "rounds=3"), 0)
		<< all_log();
	EXPECT_TRUE(logged("<6>services: all passed")) << all_log();
	int fd = host_open("/proc/driver/services");
	ASSERT_GE(fd, 3);
	EXPECT_EQ(read_all(fd),
		  "record 1 of 3\nrecord 2 of 3\nrecord 3 of 3\n");
	host_close(fd);
	fd = host_open("/dev/services");
	ASSERT_GE(fd, 3);
	EXPECT_EQ(host_write(fd, "kept", 4), 4);
	host_close(fd);
	// The text lives in the module and not in the open file, so a new descriptor, which starts at
	// position 0, must read it back.
	fd = host_open("/dev/services");
	EXPECT_EQ(read_all(fd), "kept");
	host_close(fd);
	/* Its notifier hears of the next module. */
	ASSERT_EQ(host_insmod(ko("good").c_str(), nullptr), 0);
	EXPECT_EQ(host_rmmod("services"), 0);
	// Only good was loaded after the notifier was registered, so the count is 1.
	EXPECT_TRUE(logged("<6>services: 1 modules came meanwhile"))
		<< all_log();
	/* No spinlock report, no sleep in atomic context. */
	EXPECT_EQ(all_log().find("BUG:"), std::string::npos) << all_log();
}

TEST_F(Modules, KmallocFailsWhenMadeTo)
{
	ASSERT_EQ(host_module_load(), 0);
	// With the failure switched on, the module's first allocation returns NULL. Its check macro
	// answers -EINVAL and logs the condition that failed. Switching it off again must let the same
	// module load, which also shows that the failed load left nothing in the way.
	ASSERT_EQ(host_fail("kmalloc", 1), 0);
	EXPECT_EQ(host_insmod(ko("services").c_str(), nullptr), -EINVAL);
	EXPECT_TRUE(logged("<3>services: failed: numbers != NULL"))
		<< all_log();
	ASSERT_EQ(host_fail("kmalloc", 0), 0);
	EXPECT_EQ(host_insmod(ko("services").c_str(), nullptr), 0);
}

} /* namespace */

namespace
{

/* ---- Spinlock misuse, reported as the debug kernel reports it
 * ------------------ */

struct spin_case {
	const char *label;
	// The commands run in this order on one descriptor. Their results must be 0 even for a misuse,
	// since the evidence is in the log.
	std::vector<unsigned> cmds; /* on this thread; 6 on another */
	// Regular expressions searched in the whole log, so one may span several lines. An empty list
	// means that nothing may be logged.
	std::vector<std::string> reports;
};

class SpinlockChecks : public Modules,
		       public ::testing::WithParamInterface<spin_case>
{
};

TEST_P(SpinlockChecks, ReportEachMisuse)
{
	const spin_case &c = GetParam();
	ASSERT_EQ(host_insmod(ko("spin_bugs").c_str(), nullptr), 0);
	int fd = host_open("/dev/spin_bugs");
	ASSERT_GE(fd, 3);
	host_log_clear();
	for (unsigned cmd : c.cmds) {
		if (cmd == 6) {
			std::thread other(
				[fd] { EXPECT_EQ(host_ioctl(fd, 6, 0), 0); });
			other.join();
		} else {
			EXPECT_EQ(host_ioctl(fd, cmd, 0), 0);
		}
	}
	std::string text = all_log();
	for (const std::string &report : c.reports)
		EXPECT_TRUE(std::regex_search(text, std::regex(report)))
			<< report << "\nin:\n"
			<< text;
	if (c.reports.empty()) {
		EXPECT_EQ(text, "");
	}
	/* Whatever the build kept of the tracer, a backtrace names none of
	 * its frames. */
	EXPECT_EQ(text.find("trace_call"), std::string::npos) << text;
	for (const char *lambda : { "{lambda", "::$_" })
		EXPECT_EQ(text.find(lambda), std::string::npos) << text;
	host_close(fd);
}

// Matches a thread as the reports print it, name/pid, whatever the test program is called. Both
// patterns must stay above the table, because objects in one source file are initialised in the
// order of their definitions and the table is built from them.
const std::string me = "[^ /]+/[0-9]+";
const std::string lock_line = "<0> lock: 0x[0-9a-f]+, \\.magic: dead4ead, ";

const spin_case spin_cases[] = {
	{ "recursion",
	  { 1 },
	  { "<0>BUG: spinlock recursion on CPU#0, " + me + "\n" + lock_line +
	    "\\.owner: " + me + ", \\.owner_cpu: 0\n" } },
	{ "already_unlocked",
	  { 2 },
	  { "<0>BUG: spinlock already unlocked on CPU#0, " + me + "\n" +
	    lock_line + "\\.owner: <none>/-1, \\.owner_cpu: -1\n" } },
	{ "sleeping_while_held",
	  { 3 },
	  { "<3>BUG: sleeping function called from invalid context at "
	    "platform/kernel/delay.cpp:[0-9]+\n<3>in_atomic\\(\\): 1, "
	    "irqs_disabled\\(\\): 1, pid: [0-9]+, name: [^\n]+\n"
	    "<-1>Backtrace:\n<-1>\\[<[0-9a-f]+>\\] "
	    "\\(msleep\\+0x[0-9a-f]+/0x[0-9a-f]+\\)"
	    " from \\[<[0-9a-f]+>\\] "
	    "\\(spin_bugs_ioctl\\+0x[0-9a-f]+/0x[0-9a-f]+ "
	    "\\[spin_bugs\\]\\)\n",
	    /* The backtrace ends where the call entered the kernel,
	     * host_ioctl, in every build: an unoptimised one's tracer
	     * frames are not shown. */
	    "<-1>\\[<[0-9a-f]+>\\] "
	    "\\(host_ioctl\\+0x[0-9a-f]+/0x[0-9a-f]+\\)\n"
	    "<3>BUG: scheduling while atomic: [^/]+/[0-9]+/0x00000001\n",
	    "<3>BUG: sleeping function called from invalid context at "
	    "platform/kernel/slab.cpp:[0-9]+\n" } },
	{ "bad_magic",
	  { 4 },
	  { "<0>BUG: spinlock bad magic on CPU#0, " + me } },
	{ "wrong_owner",
	  { 5, 6 },
	  { "<0>BUG: spinlock wrong owner on CPU#0, " + me + "\n" + lock_line +
	    "\\.owner: " + me + ", \\.owner_cpu: 0\n" } },
	{ "a_lock_used_right", { 7, 7 }, {} },
};

void PrintTo(const spin_case &c, std::ostream *os)
{
	*os << c.label;
}

INSTANTIATE_TEST_SUITE_P(Modules, SpinlockChecks,
			 ::testing::ValuesIn(spin_cases),
			 [](const ::testing::TestParamInfo<spin_case> &info) {
				 return std::string(info.param.label);
			 });

/* The lock excludes other threads: increments under it are never lost. */
TEST_F(Modules, ASpinlockExcludesOtherThreads)
{
	ASSERT_EQ(host_insmod(ko("spin_bugs").c_str(), nullptr), 0);
	int fd = host_open("/dev/spin_bugs");
	ASSERT_GE(fd, 3);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([fd] {
			// Command 8 reads, waits a microsecond and writes back, so without exclusion two
			// threads could read the same value and one increment would be lost.
			for (int i = 0; i < 200; i++)
				host_ioctl(fd, 8, 0);
		});
	// Command 9 reads the count without the lock, so the threads must have finished first.
	for (std::thread &t : threads)
		t.join();
	// Four threads of 200 increments each make 800; a smaller number means that updates were lost.
	EXPECT_EQ(host_ioctl(fd, 9, 0), 800);
	EXPECT_EQ(all_log().find("BUG:"), std::string::npos) << all_log();
	host_close(fd);
}

} /* namespace */

namespace
{

/* A module that goes with a timer and delayed work armed, an interrupt
 * line requested and a kthread running: each goes with it, with the
 * kernel's report, and nothing of it runs afterwards. */
TEST_F(Modules, WhatAGoingModuleLeftRunningGoesWithIt)
{
	ASSERT_EQ(host_insmod(ko("leaves_running").c_str(), nullptr), 0);
	host_log_clear();
	ASSERT_EQ(host_rmmod("leaves_running"), 0);
	std::string text = all_log();
	const char *const said[] = {
		"leaves_running: exit forgets them",
		"<3>ODEBUG: free active (active state 0) object type: "
		"timer_list hint: leaves_timer_fn+0x0/",
		"[leaves_running]",
		"<3>ODEBUG: free active (active state 0) object type: "
		"timer_list hint: delayed_work_timer_fn+0x0/",
		"<3>leaves_running: irq 21 (leaves) left requested: freed",
		"<3>leaves_running: kthread leaves left running: stopped",
	};
	size_t at = 0;
	for (const char *s : said) {
		size_t found = text.find(s, at);
		EXPECT_NE(found, std::string::npos) << s << "\nin:\n" << text;
		if (found != std::string::npos)
			at = found + strlen(s);
	}
	host_log_clear();
	host_irq_raise(21);
	host_time_advance(3000000000ull);
	text = all_log();
	EXPECT_EQ(text.find("ran"), std::string::npos) << text;
	EXPECT_NE(text.find("unexpected IRQ trap at vector 15"),
		  std::string::npos)
		<< text;
}

} /* namespace */
