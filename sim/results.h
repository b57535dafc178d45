/* Names for results: the module's result codes and the kernel's common
 * error numbers. */
#ifndef SIM_RESULTS_H
#define SIM_RESULTS_H

#include <cstdint>
#include <string>

namespace sim
{

/* "MEDIA_ERR_BIND_ILLEGAL", "EBUSY"; null for a code with no name. */
const char *result_name(long code);

/* "0", "-506 MEDIA_ERR_BIND_ILLEGAL", "-7 (driver code)". */
std::string result_text(long code);

/* The name of a control command code, or null. */
const char *command_name(uint32_t code);

} /* namespace sim */

#endif /* SIM_RESULTS_H */
