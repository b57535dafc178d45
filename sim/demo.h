/* The built-in demonstration: what the simulator does with no arguments. */
#ifndef SIM_DEMO_H
#define SIM_DEMO_H

#include <ostream>

#include "session.h"

namespace sim
{

/* Runs every step through the command interpreter, printing each step,
 * its commands and their results; the number of commands that failed. */
int run_demo(session &s, std::ostream &err);

} /* namespace sim */

#endif /* SIM_DEMO_H */
