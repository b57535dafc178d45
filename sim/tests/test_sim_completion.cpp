/* Completion at the prompt: what each command takes where the cursor is,
 * from the words typed before it. */
#include <gtest/gtest.h>

#include "completion.h"
#include "media_host.h"

namespace
{

using words = std::vector<std::string>;

struct completion_case {
	const char *name;
	const char *before; /* the line before the word */
	const char *word;   /* the word's start as typed */
	words want;
	bool file_names;
};

class completion : public testing::TestWithParam<completion_case>
{
};

TEST_P(completion, offers_what_the_command_takes_there)
{
	const completion_case &c = GetParam();
	sim::completion got = sim::complete(c.before, c.word);
	EXPECT_EQ(got.words, c.want);
	EXPECT_EQ(got.file_names, c.file_names);
}

const words machine_files = { "dev",
			      "proc",
			      "/dev/media_process",
			      "/proc/driver/media_process",
			      "/proc/interrupts",
			      "/proc/iomem" };

INSTANTIATE_TEST_SUITE_P(
	prompt, completion,
	testing::Values(
		/* The first word is a command, by name or other name. */
		completion_case{ "command", "", "reg", { "register" }, false },
		completion_case{ "other_name", "", "ex", { "exit" }, false },
		completion_case{ "command_after_blanks",
				 "  ",
				 "unr",
				 { "unregister" },
				 false },
		/* A record's channels: a source, then a destination; after
		 * a driver's name its number, which nothing completes. */
		completion_case{
			"source",
			"bind ",
			"",
			{ "vpu0", "vpu1", "vpu2", "vpu3", "vpu", "none" },
			false },
		completion_case{ "destination",
				 "bind vpu0 ",
				 "e",
				 { "enc0", "enc1", "enc2", "enc3", "enc4",
				   "enc5", "enc6", "enc7", "enc" },
				 false },
		completion_case{
			"number_after_a_driver", "bind vpu ", "", {}, false },
		completion_case{ "destination_after_a_driver_and_number",
				 "getbind vpu 1 ",
				 "v",
				 { "vou" },
				 false },
		completion_case{ "nothing_after_the_record",
				 "bind vpu0 enc0 ",
				 "",
				 {},
				 false },
		completion_case{
			"unbind_source", "unbind ", "n", { "none" }, false },
		/* The drivers' commands: a channel, a driver or all. */
		completion_case{ "channel_or_all",
				 "register ",
				 "a",
				 { "aux", "all" },
				 false },
		completion_case{
			"no_size_words", "register enc 5 ", "", {}, false },
		completion_case{
			"entry", "refuse vpu0 ", "u", { "unbind" }, false },
		completion_case{ "entry_after_a_driver",
				 "refuse vpu ",
				 "g",
				 { "getbind" },
				 false },
		completion_case{ "entry_after_a_driver_and_number",
				 "refuse enc 5 ",
				 "bind",
				 { "bind", "bind_aux" },
				 false },
		completion_case{ "code_or_off",
				 "refuse vpu0 bind ",
				 "",
				 { "off" },
				 false },
		completion_case{ "dot_takes_a_file", "dot ", "", {}, true },
		/* A module's file, or media_process by its name; a loaded
		 * module by its name (none is loaded here). */
		completion_case{ "insmod_takes_a_file",
				 "insmod ",
				 "",
				 { "media_process" },
				 true },
		completion_case{ "insmod_params_of_no_module",
				 "insmod no_such.ko ",
				 "",
				 {},
				 false },
		completion_case{ "rmmod_takes_a_loaded_module",
				 "rmmod ",
				 "",
				 {},
				 false },
		completion_case{
			"lsmod_takes_nothing", "lsmod ", "", {}, false },
		completion_case{ "modinfo_takes_a_file_or_name",
				 "modinfo ",
				 "m",
				 { "media_process" },
				 true },
		/* Words of the command's own. */
		completion_case{ "setting",
				 "set ",
				 "",
				 { "calls", "log", "echo" },
				 false },
		completion_case{ "on_or_off",
				 "set calls ",
				 "o",
				 { "on", "off" },
				 false },
		completion_case{
			"service",
			"fail ",
			"c",
			{ "create_proc_entry", "clk_get", "clk_enable" },
			false },
		completion_case{ "service_allocator",
				 "fail ",
				 "k",
				 { "kmalloc" },
				 false },
		completion_case{
			"service_off", "fail clk_get ", "", { "off" }, false },
		completion_case{ "counter_words",
				 "counter ",
				 "",
				 { "run", "stop", "add" },
				 false },
		completion_case{
			"help_topic", "help ", "dm", { "dmesg" }, false },
		completion_case{ "function",
				 "call ",
				 "media_u",
				 { "media_unbind", "media_unbind_dst" },
				 false },
		completion_case{ "function_channel",
				 "call media_unbind_dst ",
				 "a",
				 { "aux" },
				 false },
		completion_case{
			"ioctl_code",
			"ioctl ",
			"MEDIA_IOC_G",
			{ "MEDIA_IOC_GETBIND", "MEDIA_IOC_GET_VERSION" },
			false },
		completion_case{ "ioctl_code_after_a_descriptor",
				 "ioctl 3 ",
				 "MEDIA_IOC_B",
				 { "MEDIA_IOC_BIND" },
				 false },
		completion_case{ "ioctl_record",
				 "ioctl MEDIA_IOC_BIND ",
				 "",
				 { "null", "bad" },
				 false },
		/* dmesg: its options, and levels after -l, a list too. */
		completion_case{ "dmesg_option",
				 "dmesg ",
				 "-",
				 { "-c", "-C", "-l" },
				 false },
		completion_case{
			"level", "dmesg -l ", "e", { "emerg", "err" }, false },
		completion_case{ "level_in_a_list",
				 "dmesg -c -l ",
				 "err,no",
				 { "err,notice" },
				 false },
		/* The machine's files, wherever a file of it is taken. */
		completion_case{ "open_file", "open ", "", machine_files,
				 false },
		completion_case{ "file_by_path",
				 "cat ",
				 "/p",
				 { "/proc/driver/media_process",
				   "/proc/interrupts", "/proc/iomem" },
				 false },
		completion_case{ "echo_into_a_file",
				 "echo hello > ",
				 "p",
				 { "proc" },
				 false },
		completion_case{ "echo_text", "echo hello ", "p", {}, false },
		completion_case{ "write_count",
				 "write proc ",
				 "-",
				 { "-n", "-bad" },
				 false },
		/* Nothing to complete, and nothing guessed. */
		completion_case{ "number", "clock ", "", {}, false },
		completion_case{ "other_name_of_a_command_with_no_arguments",
				 "exit ",
				 "",
				 {},
				 false },
		completion_case{ "open_quote", "echo 'a ", "", {}, false },
		/* A command the prompt does not know: the files it may
		 * name. */
		completion_case{
			"unknown_command", "frobnicate ", "", {}, true }),
	[](const testing::TestParamInfo<completion_case> &info) {
		return std::string(info.param.name);
	});

#ifdef EXAMPLE_ENC_KO
/* A module's parameters after its file, and the loaded modules by name,
 * the newest first. */
TEST(module_completion, offers_its_parameters_and_the_loaded_modules)
{
	const std::string file = EXAMPLE_ENC_KO;
	EXPECT_EQ(sim::complete("insmod " + file + " ", "").words,
		  (words{ "channel=", "height=", "width=" }));
	EXPECT_EQ(sim::complete("insmod " + file + " channel=3 ", "w").words,
		  (words{ "width=" }));
	host_reset();
	ASSERT_EQ(host_module_load(), 0);
	ASSERT_EQ(host_insmod(file.c_str(), nullptr), 0);
	EXPECT_EQ(sim::complete("rmmod ", "").words,
		  (words{ "example_enc", "media_process" }));
	EXPECT_EQ(sim::complete("modinfo ", "ex").words,
		  (words{ "example_enc" }));
	host_reset();
}
#endif

} /* namespace */
