/*
 * The simulator inside the program: the machine set up before main, and
 * the drivers' work after each open of the control device.
 */
#ifndef SIM_PRELOAD_SESSION_HOOKS_H
#define SIM_PRELOAD_SESSION_HOOKS_H

namespace preload
{

/* After an open of the control device, before it returns to the
 * program: the on-open script, or the reference drivers registering
 * every channel. */
void after_device_open();

/* The time the module was loaded, for the nodes' times. */
long module_load_time();

} /* namespace preload */

#endif /* SIM_PRELOAD_SESSION_HOOKS_H */
