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
const std::vector<std::vector<std::string>> groups = {
	{ "get_pts_raw/real_time", "floor_load/real_time" },
	{ "soft64/real_time/threads:1", "hw32_from_soft64/real_time/threads:1",
	  "soft64_from_hw32/real_time/threads:1",
	  "floor_locked_load/real_time/threads:1",
	  "clock_monotonic/real_time" },
	{ "soft64/real_time/threads:2", "hw32_from_soft64/real_time/threads:2",
	  "soft64_from_hw32/real_time/threads:2",
	  "floor_locked_load/real_time/threads:2" },
	{ "soft64/real_time/threads:4", "hw32_from_soft64/real_time/threads:4",
	  "soft64_from_hw32/real_time/threads:4",
	  "floor_locked_load/real_time/threads:4" },
	{ "soft64/real_time/threads:8", "hw32_from_soft64/real_time/threads:8",
	  "soft64_from_hw32/real_time/threads:8",
	  "floor_locked_load/real_time/threads:8" },
	{ "frame_rate/real_time", "floor_frame_rate/real_time" },
	{ "pool_carving/real_time", "floor_pool_carving/real_time" },
	{ "control_round_trip/real_time", "floor_direct_round_trip/real_time" },
	{ "status_dump/real_time", "floor_format_dump/real_time" },
};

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
		      "get_pts_raw/real_time", "floor_load/real_time", 2.0 });
	for (int t : { 1, 2, 4, 8 })
		for (int i = 0; i < 3; i++)
			p.push_back({ pts_ops[i],
				      "mutex_lock, one volatile load, "
				      "mutex_unlock",
				      threads(pts_benches[i], t),
				      threads("floor_locked_load", t),
				      t == 1 ? 1.3 : 1.5 });
	p.push_back({ "get_pts_soft64", "clock_gettime(CLOCK_MONOTONIC)",
		      threads("soft64", 1), "clock_monotonic/real_time", 1.0 });
	p.push_back({ "meantime2fps", "1000 / (us / 1000), out of line",
		      "frame_rate/real_time", "floor_frame_rate/real_time",
		      0 });
	p.push_back({ "media_malloc", "the bare carving, out of line",
		      "pool_carving/real_time", "floor_pool_carving/real_time",
		      0 });
	p.push_back({ "bind+getbind+unbind via host_ioctl",
		      "media_bind, media_getbind, media_unbind called directly",
		      "control_round_trip/real_time",
		      "floor_direct_round_trip/real_time", 3.0 });
	p.push_back({ "status file: open, host_read, close",
		      "snprintf of the same text into a buffer",
		      "status_dump/real_time", "floor_format_dump/real_time",
		      0 });
	return p;
}

/* Keeps the time per operation of every run, in nanoseconds. */
class collector : public benchmark::BenchmarkReporter
{
public:
	std::map<std::string, double> last;
	std::vector<std::string> errors;

	bool ReportContext(const Context &) override { return true; }

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs) {
			if (r.run_type != Run::RT_Iteration)
				continue;
			if (r.error_occurred) {
				errors.push_back(r.benchmark_name() + ": " +
						 r.error_message);
				continue;
			}
			last[r.benchmark_name()] = r.real_accumulated_time *
						   1e9 / (double)r.iterations;
		}
	}
};

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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

int ratio_report(int rounds, double min_time, const std::string &only)
{
	std::vector<pair> all;
	std::map<std::string, std::vector<double>> times;
	std::map<std::string, std::vector<double>> ratios;
	std::vector<std::vector<std::string>> run;
	collector c;

	for (const pair &p : pairs())
		if (wanted(p.measured_bench, only))
			all.push_back(p);
	for (const auto &g : groups) {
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
				c.last.erase(name);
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
		for (const pair &p : all)
			if (c.last.count(p.measured_bench) &&
			    c.last.count(p.floor_bench))
				ratios[p.measured_bench + "|" + p.floor_bench]
					.push_back(c.last[p.measured_bench] /
						   c.last[p.floor_bench]);
		fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
	}
	if (!c.errors.empty()) {
		for (const std::string &e : c.errors)
			fprintf(stderr, "media_bench: %s\n", e.c_str());
		return 2;
	}

	int missed = 0;
	printf("\n%-36s %-7s %11s %11s %7s %6s\n", "operation / floor",
	       "threads", "op ns", "floor ns", "ratio", "bound");
	for (const pair &p : all) {
		const std::string key = p.measured_bench + "|" + p.floor_bench;
		const size_t at = p.measured_bench.find("threads:");
		const std::string t = at == std::string::npos
					      ? "1"
					      : p.measured_bench.substr(at + 8);
		const double ratio = median(ratios[key]);
		const bool over = p.bound > 0 && ratio > p.bound;
		char bound[16] = "-";

		if (p.bound > 0)
			snprintf(bound, sizeof(bound), "%.2f", p.bound);
		missed += over;
		printf("%-36s %-7s %11.2f %11.2f %7.2f %6s %s\n", p.what,
		       t.c_str(), median(times[p.measured_bench]),
		       median(times[p.floor_bench]), ratio, bound,
		       p.bound > 0 ? (over ? "MISSED" : "ok") : "");
		printf("  / %s\n", p.floor);
	}
	printf("\nratio: median over the rounds of op time / floor time, "
	       "both measured back to back\n");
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
	if (rounds < 1 || min_time <= 0) {
		fprintf(stderr, "media_bench: --rounds and --round-time must "
				"be positive\n");
		return 2;
	}
	if (report) {
		min_time_flag =
			"--benchmark_min_time=" + std::to_string(min_time);
		args.push_back(&min_time_flag[0]);
	}
	int n = (int)args.size();
	args.push_back(nullptr);
	benchmark::Initialize(&n, args.data());
	if (benchmark::ReportUnrecognizedArguments(n, args.data()))
		return 2;
	if (!rig::start())
		return 2;

	int ret = 0;
	if (report)
		ret = ratio_report(rounds, min_time, only);
	else
		benchmark::RunSpecifiedBenchmarks();
	rig::stop();
	benchmark::Shutdown();
	return ret;
}
