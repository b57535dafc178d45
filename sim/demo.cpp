/*
 * The built-in demonstration.  Its steps are ordinary commands, so that a
 * reader can type them again at the prompt or copy them into a script.
 */
#include "demo.h"

#include <vector>

#include "commands.h"

namespace sim
{

namespace
{

// One numbered step of the demonstration. text needs at least one line, because run_demo reads
// text[0] for the heading without a check; further lines are printed indented below it.
struct step {
	std::vector<const char *> text;
	std::vector<const char *> commands;
};

// The steps share one session and run in this order, so each relies on the state left by those
// before it: the registrations follow the open that clears the tables, and the last step undoes
// the bindings made earlier. The step that makes vpu1 refuse its bind also ends by turning the
// refusal off, so it does not reach later steps. Moving or removing a command can therefore change
// later output.
const step steps[] = {
	{ { "Load the module. Its start registers the control device, "
	    "starts pts_clk,",
	    "maps the PTS counter register and creates the status file." },
	  { "load" } },
	{ { "Open the control device. Every open clears the module's "
	    "channel tables,",
	    "so the drivers register their channels after it." },
	  { "open /dev/media_process" } },
	{ { "The reference drivers register their channels: one operation "
	    "table per",
	    "channel, with its picture size, through media_src_register and",
	    "media_dst_register." },
	  { "register vpu", "register enc", "register vou", "register aux" } },
	{ { "Bind VPU channel 0 to encoder channel 0. The module calls the "
	    "encoder's",
	    "bind first, then the VPU's." },
	  { "bind 0x100 0x100" } },
	{ { "Bind VPU channel 2 to the VOU, the one destination it may "
	    "feed." },
	  { "bind 0x102 0x500" } },
	{ { "VPU channel 1 is 1280x720, encoder channel 3 is 640x480: the "
	    "module",
	    "refuses the binding, logs both sizes and calls no driver." },
	  { "bind 0x101 0x103" } },
	{ { "A driver refuses: VPU channel 1 is told to refuse its bind with "
	    "-7. The",
	    "module has called encoder channel 1's bind already; it undoes "
	    "that with",
	    "the encoder's unbind and returns the driver's code unchanged." },
	  { "refuse vpu1 bind -7", "bind 0x101 0x101", "getbind 0 0x101",
	    "refuse vpu1 bind off" } },
	{ { "Query both ends. The module asks the driver's getbind and turns "
	    "the table",
	    "it reports into a channel id." },
	  { "getbind 0x100 0", "getbind 0 0x100", "getbind 0 0x500" } },
	{ { "Read the status file: the version banner, the PTS rate and each "
	    "VPU",
	    "channel's binding, asked of the drivers." },
	  { "cat /proc/driver/media_process" } },
	{ { "Read the version record; the module also writes its version "
	    "banner to",
	    "the kernel log." },
	  { "version" } },
	{ { "Unbind, close the device, withdraw the channels and unload the "
	    "module." },
	  { "unbind 0x100", "unbind 0x102", "close", "unregister all",
	    "unload" } },
};

} /* namespace */

int run_demo(session &s, std::ostream &err)
{
	int errors = 0;
	// The caller's setting is kept and put back at the end. Echo is forced on so that each command
	// appears above its result.
	bool echo = s.echo;
	s.echo = true;
	s.result("media_process simulator: a demonstration. Each step is a "
		 "command you can");
	s.result("type at the prompt (media_process_sim -i) or put in a "
		 "script.");
	unsigned n = 0;
	for (const step &st : steps) {
		s.result("");
		// The increment happens here, before the commands run, so the heading and the error prefix
		// agree: the first step prints "== 1. " and its errors begin with "demo step 1: ".
		s.result("== " + std::to_string(++n) + ". " + st.text[0]);
		for (size_t i = 1; i < st.text.size(); i++)
			s.result(std::string("   ") + st.text[i]);
		// A failed command is counted and the demonstration goes on with the next one.
		for (const char *cmd : st.commands)
			if (!run_line(s, cmd, "demo step " + std::to_string(n),
				      err))
				errors++;
	}
	s.result("");
	s.result("The end. 'media_process_sim -i' gives a prompt ('help' lists "
		 "the commands);");
	s.result("'media_process_sim FILE' runs the commands of a file.");
	s.echo = echo;
	return errors;
}

} /* namespace sim */
