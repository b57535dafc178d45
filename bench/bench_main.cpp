/*
 * media_bench: the benchmarks, and the ratio report.
 *
 * Without --ratio-report it is a plain benchmark program (every
 * --benchmark_* flag works).  With it, it runs each group of benchmarks
 * for a number of rounds, the members of a group back to back in an order
 * that turns each round, and prints for every pair the median time of the
 * measured operation, the median time of its floor and the median of the
 * per-round ratios.  A ratio above its bound makes the exit status 1.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_rig.h"

namespace
{

/* Benchmarks measured in the same round, back to back. */
std::vector<std::vector<std::string>> groups()
{
	std::vector<std::vector<std::string>> g = {
		{ "get_pts_raw/real_time", "floor_load/real_time" },
	};
	for (int t : { 1, 2, 4, 8 }) {
		const std::string n = "/real_time/threads:" + std::to_string(t);
		g.push_back({ "soft64" + n, "hw32_from_soft64" + n,
			      "soft64_from_hw32" + n, "floor_locked_load" + n,
			      "clock_monotonic" + n });
	}
	g.push_back({ "frame_rate/real_time", "floor_frame_rate/real_time" });
	g.push_back(
		{ "pool_carving/real_time", "floor_pool_carving/real_time" });
	g.push_back({ "control_round_trip/real_time",
		      "floor_round_trip_calls/real_time",
		      "floor_pipe_ioctls/real_time" });
	g.push_back({ "getbind_direct/real_time",
		      "floor_getbind_entries/real_time" });
	g.push_back({ "status_dump/real_time", "floor_proc_stat/real_time" });
	g.push_back({ "open_close_many_open/real_time",
		      "open_close_none_open/real_time" });
	g.push_back({ "module_insmod_rmmod/real_time",
		      "floor_dlopen_dlclose/real_time" });
	g.push_back({ "irq_raise_to_return/real_time",
		      "timer_due_to_return/real_time",
		      "floor_thread_hand_off/real_time" });
	g.push_back({ "virtual_timer_expiries/real_time",
		      "floor_time_stood_for/manual_time" });
	return g;
}

// One row of the report. Both benchmark names together form its key, since soft64 is measured
// against two different floors.
struct pair {
	const char *what;
	const char *floor;
	std::string measured_bench;
	std::string floor_bench;
	double bound; /* 0: reported, not bounded */
};

std::string threads(const char *name, int n)
{
	return std::string(name) + "/real_time/threads:" + std::to_string(n);
}

std::vector<pair> pairs()
{
	static const char *const pts_ops[] = { "get_pts_soft64",
					       "get_pts_hw32_from_soft64",
					       "get_pts_soft64_from_hw32" };
	static const char *const pts_benches[] = { "soft64", "hw32_from_soft64",
						   "soft64_from_hw32" };
	std::vector<pair> p;

	p.push_back({ "get_pts", "one volatile load, out of line",
		      "get_pts_raw/real_time", "floor_load/real_time", 1.2 });
	for (int t : { 1, 2, 4, 8 })
		for (int i = 0; i < 3; i++)
			p.push_back({ pts_ops[i],
				      "mutex_lock, one volatile load, "
				      "mutex_unlock",
				      threads(pts_benches[i], t),
				      threads("floor_locked_load", t),
				      t == 1 ? 1.3 : 1.5 });
	/* Alone the software PTS is as cheap as a time stamp; contended, the
	 * lock it needs costs more than the lock-free clock: reported. */
	for (int t : { 1, 2, 4, 8 })
		p.push_back(
			{ "get_pts_soft64", "clock_gettime(CLOCK_MONOTONIC)",
			  threads("soft64", t), threads("clock_monotonic", t),
			  t == 1 ? 1.0 : 0 });
	p.push_back({ "meantime2fps",
		      "the same results by a table of divisors of 1000",
		      "frame_rate/real_time", "floor_frame_rate/real_time",
		      2.0 });
	p.push_back({ "media_malloc", "the same carving and wrap checks",
		      "pool_carving/real_time", "floor_pool_carving/real_time",
		      0 });
	/* The system calls the commands need by design: an ioctl each on
	 * the chip, and here a copy by system call for each record the kit
	 * moves (it makes no ioctl of its own, so that the module's work
	 * must fit in what the floor's ioctls cost).  Against the bare
	 * ioctls alone, reported. */
	p.push_back({ "bind+getbind+unbind via host_ioctl",
		      "3 ioctl(2) on a pipe, 4 process_vm_readv/writev",
		      "control_round_trip/real_time",
		      "floor_round_trip_calls/real_time", 1.0 });
	p.push_back({ "bind+getbind+unbind via host_ioctl",
		      "three real ioctl(2) on a pipe",
		      "control_round_trip/real_time",
		      "floor_pipe_ioctls/real_time", 0 });
	/* The module's own share of a query, against the drivers' entries it
	 * calls: reported. */
	p.push_back({ "media_getbind from each end",
		      "the two drivers' getbind entries, called directly",
		      "getbind_direct/real_time",
		      "floor_getbind_entries/real_time", 0 });
	p.push_back({ "status file: open, host_read, close",
		      "open, read, close of the real /proc/self/stat",
		      "status_dump/real_time", "floor_proc_stat/real_time",
		      1.0 });
	p.push_back({ "host_open+host_close, 10000 open",
		      "host_open+host_close, none open",
		      "open_close_many_open/real_time",
		      "open_close_none_open/real_time", 2.0 });
	p.push_back({ "host_insmod+host_rmmod, example",
		      "dlopen+dlclose of the same .ko",
		      "module_insmod_rmmod/real_time",
		      "floor_dlopen_dlclose/real_time", 2.0 });
	p.push_back({ "interrupt raised to its handler's return",
		      "a hand-off between two threads, condition variable",
		      "irq_raise_to_return/real_time",
		      "floor_thread_hand_off/real_time", 2.0 });
	p.push_back({ "timer falling due to its function's return",
		      "a hand-off between two threads, condition variable",
		      "timer_due_to_return/real_time",
		      "floor_thread_hand_off/real_time", 2.0 });
	p.push_back({ "1,000 timer expiries, virtual clock",
		      "the 10 s of real time they stand for",
		      "virtual_timer_expiries/real_time",
		      "floor_time_stood_for/manual_time", 0.01 });
	return p;
}

/* Keeps the time per operation of every run, in nanoseconds. */
class collector : public benchmark::BenchmarkReporter
{
public:
	// Keyed by the full benchmark name. A run that ends in an error adds its text to errors and no
	// entry here, which is how ratio_report tells the two apart.
	std::map<std::string, double> last;
	std::vector<std::string> errors;

	// Returning true lets the library go on to the runs; printing nothing keeps its banner out of
	// the report.
	bool ReportContext(const Context &) override { return true; }

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs) {
			// Means and other aggregates, which the library reports when repetitions are asked
			// for, are not single measurements.
			if (r.run_type != Run::RT_Iteration)
				continue;
			if (r.error_occurred) {
				errors.push_back(r.benchmark_name() + ": " +
						 r.error_message);
				continue;
			}
			// The accumulated time is in seconds for all iterations: 0.05 s over 1,000,000
			// iterations gives 50 ns.
			last[r.benchmark_name()] = r.real_accumulated_time *
						   1e9 / (double)r.iterations;
		}
	}
};

// Sorts its own copy, so the caller's rounds stay in order. The input must not be empty; for an
// even count the two middle values are averaged, so 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The anchors matter because the library searches for the pattern anywhere in a name: a bare
// frame_rate/real_time would also select floor_frame_rate/real_time.
std::string regex_for(const std::string &name)
{
	std::string out = "^";
	for (char c : name) {
		if (strchr("\\^$.|?*+()[]{}", c))
			out += '\\';
		out += c;
	}
	return out + "$";
}

/* Whether a pair or group is asked for: every one without --only. */
bool wanted(const std::string &name, const std::string &only)
{
	return only.empty() || name.find(only) != std::string::npos;
}

// Picks the pairs and the groups they need, collects times and ratios round by round, then prints
// the table. Returns 0 when the bounds hold, 1 when one is missed and 2 when the measurement could
// not be made.
int ratio_report(int rounds, double min_time, const std::string &only)
{
	std::vector<pair> all;
	std::map<std::string, std::vector<double>> times;
	std::map<std::string, std::vector<double>> ratios;
	std::vector<std::vector<std::string>> run;
	collector c;

	// The filter looks at the benchmark name, not at the operation name printed in the table.
	for (const pair &p : pairs())
		if (wanted(p.measured_bench, only))
			all.push_back(p);
	// A chosen group runs whole, even if only one of its pairs is wanted, as its floors are among
	// its members.
	for (const auto &g : groups()) {
		bool in = false;
		for (const pair &p : all)
			in = in || std::find(g.begin(), g.end(),
					     p.measured_bench) != g.end();
		if (in)
			run.push_back(g);
	}
	if (all.empty()) {
		fprintf(stderr, "media_bench: no pair matches %s\n",
			only.c_str());
		return 2;
	}

	printf("media_process ratio report: %d rounds, at least %.3g s per "
	       "benchmark and round, %u CPUs\n",
	       rounds, min_time, std::thread::hardware_concurrency());
	fflush(stdout);
	for (int r = 0; r < rounds; r++) {
		for (const auto &g : run) {
			/* Turn the order each round, so that no member always
			 * runs first or after the same neighbour. */
			std::vector<std::string> order = g;
			std::rotate(order.begin(),
				    order.begin() + (size_t)r % order.size(),
				    order.end());
			if (r % 2)
				std::reverse(order.begin(), order.end());
			for (const std::string &name : order) {
				// Without this, a failed run would leave the previous round's time in place and
				// look like a success.
				c.last.erase(name);
				// The call returns how many benchmarks matched. Anything but one means that
				// groups() and the registered names disagree.
				if (benchmark::RunSpecifiedBenchmarks(
					    &c, regex_for(name)) != 1) {
					fprintf(stderr,
						"media_bench: no benchmark "
						"%s\n",
						name.c_str());
					return 2;
				}
				if (!c.last.count(name))
					break;
			}
			for (const std::string &name : g)
				if (c.last.count(name))
					times[name].push_back(c.last[name]);
		}
		// Dividing within the round cancels changes in machine speed that affect both sides: 10
		// over 5 ns and later 20 over 10 ns both give 2.
		for (const pair &p : all)
			if (c.last.count(p.measured_bench) &&
			    c.last.count(p.floor_bench))
				ratios[p.measured_bench + "|" + p.floor_bench]
					.push_back(c.last[p.measured_bench] /
						   c.last[p.floor_bench]);
		// Progress goes to stderr, so redirected output holds only the report.
		fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
	}
	// A single failed run discards the whole table, as its medians would rest on incomplete
	// rounds.
	if (!c.errors.empty()) {
		for (const std::string &e : c.errors)
			fprintf(stderr, "media_bench: %s\n", e.c_str());
		return 2;
	}

	int missed = 0;
	printf("\n%-36s %-7s %10s %10s %9s %6s %6s %13s %6s\n",
	       "operation / floor", "threads", "op ns", "floor ns", "latency",
	       "rounds", "ratio", "min-max", "bound");
	for (const pair &p : all) {
		const std::string key = p.measured_bench + "|" + p.floor_bench;
		// The count starts 8 characters on, past "threads:". Names without that part ran on one
		// thread.
		const size_t at = p.measured_bench.find("threads:");
		const int t = at == std::string::npos
				      ? 1
				      : atoi(p.measured_bench.c_str() + at + 8);
		const std::vector<double> &r = ratios[key];
		if (r.empty())
			continue;
		// The median of the ratios, not the ratio of the medians, so dividing the two printed
		// times may give a slightly different figure.
		const double ratio = median(r);
		const double op = median(times[p.measured_bench]);
		// A ratio equal to its bound still passes, and a bound of 0 can never be missed.
		const bool over = p.bound > 0 && ratio > p.bound;
		char bound[16] = "-", latency[16] = "-", range[32];

		if (p.bound > 0)
			snprintf(bound, sizeof(bound), "%.2f", p.bound);
		/* A contended row's time is wall time per call of all the
		 * threads together; each call waits threads times that. */
		if (t > 1)
			snprintf(latency, sizeof(latency), "%.2f", op * t);
		snprintf(range, sizeof(range), "%.2f-%.2f",
			 *std::min_element(r.begin(), r.end()),
			 *std::max_element(r.begin(), r.end()));
		missed += over;
		printf("%-36s %-7d %10.2f %10.2f %9s %6zu %6.2f %13s %6s %s\n",
		       p.what, t, op, median(times[p.floor_bench]), latency,
		       r.size(), ratio, range, bound,
		       p.bound > 0 ? (over ? "MISSED" : "ok") : "");
		printf("  / %s\n", p.floor);
	}
	printf("\nratio: median over the rounds of op time / floor time, "
	       "both measured back to back; min-max: of the per-round "
	       "ratios; latency: threads x op ns, what each call waits\n");
	if (missed) {
		printf("%d bound(s) missed\n", missed);
		return 1;
	}
	printf("all bounds hold\n");
	return 0;
}

} /* namespace */

int main(int argc, char **argv)
{
	bool report = false;
	std::string only;
	int rounds = 15;
	double min_time = 0.05;
	std::vector<char *> args;
	std::string min_time_flag;

	// The program's own flags are taken out here because the library would reject them as
	// unrecognized. Starting at 0 keeps the program name in args, where the library expects it.
	for (int i = 0; i < argc; i++) {
		if (strcmp(argv[i], "--ratio-report") == 0)
			report = true;
		else if (strncmp(argv[i], "--rounds=", 9) == 0)
			rounds = atoi(argv[i] + 9);
		else if (strncmp(argv[i], "--round-time=", 13) == 0)
			min_time = atof(argv[i] + 13);
		else if (strncmp(argv[i], "--only=", 7) == 0)
			only = argv[i] + 7;
		else
			args.push_back(argv[i]);
	}
	// Text that is not a number parses as 0 and is refused here too.
	if (rounds < 1 || min_time <= 0) {
		fprintf(stderr, "media_bench: --rounds and --round-time must "
				"be positive\n");
		return 2;
	}
	// args keeps a pointer into min_time_flag, so the string is declared outside this block and
	// must not change before Initialize has read it. Coming last, it overrides a
	// --benchmark_min_time given by the user.
	if (report) {
		min_time_flag =
			"--benchmark_min_time=" + std::to_string(min_time);
		args.push_back(&min_time_flag[0]);
	}
	// Counted before the terminating null is added, as argc is.
	int n = (int)args.size();
	args.push_back(nullptr);
	benchmark::Initialize(&n, args.data());
	if (benchmark::ReportUnrecognizedArguments(n, args.data()))
		return 2;
	// The benchmarks rely on the device and drivers set up here, so this comes before any run, but
	// after the flags, so that a mistyped one ends the program early.
	if (!rig::start())
		return 2;

	int ret = 0;
	// ratio_report returns its status instead of exiting, so the rig is taken down after a failed
	// report as well.
	if (report)
		ret = ratio_report(rounds, min_time, only);
	else
		benchmark::RunSpecifiedBenchmarks();
	rig::stop();
	benchmark::Shutdown();
	return ret;
}
