/*
 * Loading a driver's module: host_insmod and host_rmmod of the example
 * encoder module (its parameter parsed, its symbols checked against the
 * kernel's services and the loaded exports, its init and exit run) against
 * dlopen and dlclose of the same file with the loader's own flags, the
 * least that mapping and unmapping a shared object costs here.
 */
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include "media_host.h"

namespace
{

const char *const module_file = EXAMPLE_ENC_KO;

/* The module's init and exit write a line each; the log is cleared now
 * and then, so that a long run does not measure a growing log. */
void clear_log_now_and_then(unsigned &n)
{
	if ((++n & 1023u) == 0)
		host_log_clear();
}

void module_insmod_rmmod(benchmark::State &state)
{
	unsigned n = 0;
	int ret = 0;

	for (auto _ : state) {
		ret |= host_insmod(module_file, "channel=5");
		ret |= host_rmmod("example_enc");
		clear_log_now_and_then(n);
	}
	if (ret)
		state.SkipWithError("insmod or rmmod of the example failed");
}
BENCHMARK(module_insmod_rmmod)->UseRealTime();

void floor_dlopen_dlclose(benchmark::State &state)
{
	int failed = 0;

	for (auto _ : state) {
		void *handle = dlopen(module_file, RTLD_NOW | RTLD_LOCAL);
		failed |= !handle || dlclose(handle) != 0;
	}
	if (failed)
		state.SkipWithError(dlerror());
}
BENCHMARK(floor_dlopen_dlclose)->UseRealTime();

} /* namespace */
