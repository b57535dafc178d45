/* The reference drivers' channels and bindings as a Graphviz graph. */
#ifndef SIM_DOT_H
#define SIM_DOT_H

#include <string>

namespace sim
{

/* Sources on the left, destinations on the right, an edge for each
 * binding the drivers hold.  A channel the module does not have (never
 * registered, or cleared by an open) is drawn dashed; an edge that only
 * one end knows of is dashed and says which end.  A loaded module's
 * destination that a VPU channel feeds is a node of its own, named by its
 * module. */
std::string bindings_dot();

} /* namespace sim */

#endif /* SIM_DOT_H */
