/*
 * The machine every benchmark runs on: the module loaded, the control
 * device open, and the recording fake registered as the drivers, whose
 * entries do no more than a real driver's bookkeeping, so that what is
 * measured is the module.
 */
#ifndef BENCH_RIG_H
#define BENCH_RIG_H

#include <cstdint>

#include "media_process.h"

namespace rig
{

/* The pair that the control-device benchmarks bind and unbind. */
inline constexpr media_chan_id round_trip_src = MEDIA_CHAN_BASE + 1;
inline constexpr media_chan_id round_trip_dst = MEDIA_CHAN_BASE + 1;

/* How many descriptors the open and close benchmark holds open. */
inline constexpr int many_descriptors = 10000;

/* Loads the module, opens the control device and registers the drivers,
 * raising the open-file limit for many_descriptors, and checks the frame
 * rate floor against meantime2fps.  Returns false (with a message on
 * stderr) when the machine refuses. */
bool start();
void stop();

/* The control device, open for the whole run. */
int device_fd();

} /* namespace rig */

#endif /* BENCH_RIG_H */
