/* Interrupts: raising and lowering the machine's lines, and the counts
 * /proc/interrupts shows. */
#include <string>

#include "commands.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

unsigned parse_line(const std::string &word)
{
	uint32_t irq = parse_u32(word);
	// Checked before the host is called; the value is unsigned, so only the upper end needs a
	// test.
	if (irq > 127)
		throw input_error("the machine's lines are 0 to 127");
	return irq;
}

void cmd_irq(session &s, const args &a)
{
	// The size test comes first so that a[0] and a[1] can be read. Just two shapes pass: raise or
	// lower with a line, and "raise N after MS"; "lower 5 after 10" is refused.
	if (a.size() < 2 || !(a[0] == "raise" || a[0] == "lower") ||
	    (a.size() != 2 &&
	     !(a[0] == "raise" && a.size() == 4 && a[2] == "after")))
		throw input_error("give raise N [after MS] or lower N");
	unsigned irq = parse_line(a[1]);
	if (a[0] == "lower") {
		host_irq_lower(irq);
		s.result("irq " + std::to_string(irq) + ": low");
		return;
	}
	if (a.size() == 4) {
		uint32_t ms = parse_u32(a[3]);
		// Milliseconds become nanoseconds, widened to 64 bits before multiplying: 5000 ms is
		// 5000000000, which 32 bits cannot hold.
		host_irq_raise_after(irq, (uint64_t)ms * 1000000u);
		s.result("irq " + std::to_string(irq) + ": raised in " +
			 std::to_string(ms) + " ms");
		return;
	}
	host_irq_raise(irq);
	// The count is read after the raise, so it includes an interrupt this raise delivered.
	s.result("irq " + std::to_string(irq) + ": high, taken " +
		 std::to_string(host_irq_count(irq)) + " times");
}

void cmd_interrupts(session &s, const args &)
{
	// Measured first, then filled, with room for the ending null that the resize removes.
	int len = host_proc_interrupts(nullptr, 0);
	std::string text((size_t)len + 1, '\0');
	host_proc_interrupts(text.data(), text.size());
	text.resize((size_t)len);
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	s.result(text);
}

} /* namespace */

const command_family &irq_commands()
{
	static const command_family f = {
		"Interrupts: the machine's lines and their counts",
		{
			{ "irq", "", "irq raise N [after MS] | irq lower N",
			  "raise or lower an interrupt line", 2, 4, cmd_irq,
			  "Lines are level lines: a raise of a low line runs "
			  "its handlers in\ninterrupt context and waits for "
			  "them; 'after MS' raises it when the\nmachine's "
			  "clock has moved on by MS (see 'uptime')." },
			{ "interrupts", "", "interrupts",
			  "/proc/interrupts: each line's count and handlers", 0,
			  0, cmd_interrupts },
		},
	};
	return f;
}

} /* namespace sim */
