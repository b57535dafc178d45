/* The machine's one owner: the services' state, made at its first use
 * and destroyed in the order machine.h gives. */
#include "platform/machine.h"

namespace kx
{

struct machine &make_machine()
{
	static struct machine m;
	return m;
}

} /* namespace kx */
