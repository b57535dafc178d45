/* Ctrl-C at the prompt: it abandons the line being typed or the command
 * that is running, as in a shell, instead of ending the simulator. */
#ifndef SIM_INTERRUPT_H
#define SIM_INTERRUPT_H

#include <stdexcept>

namespace sim
{

/* From now on SIGINT only sets a flag (system calls it interrupts fail
 * with EINTR rather than restart). */
void catch_interrupts();
/* Whether a SIGINT came since the last call; the flag is cleared. */
bool interrupted();
/* Clears the flag, before a new line is read. */
void forget_interrupt();

/* Thrown by a command that stops because of Ctrl-C. */
class interrupt_error : public std::runtime_error
{
public:
	explicit interrupt_error(const std::string &what)
	    : std::runtime_error(what)
	{
	}
};

} /* namespace sim */

#endif /* SIM_INTERRUPT_H */
