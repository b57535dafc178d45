#!/usr/bin/env bash
# The ratio report: builds the benchmarks (preset "bench", an optimised
# build) and runs them in rounds, each measured operation back to back with
# its floor, the least the same work costs on this machine.  Prints for each
# pair the median times and the median of the per-round ratios, and exits 1
# when a ratio is over its bound.  Arguments go to the report:
#   --rounds=N        rounds of every pair (15)
#   --round-time=S    seconds each benchmark runs per round, at least (0.05)
#   --only=TEXT       only the pairs whose benchmark name contains TEXT
# Then the rows of bench/preload_report.sh and bench/poll_report.sh (a
# program's wake-up from poll by a driver): a program's own calls under
# media_process_run against the same calls without it (skipped by an
# --only whose TEXT is not in "preload").
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in cmake ninja-build g++ libbenchmark-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "ratio report: installing ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${need[@]}"
fi

# The build's messages go with the report's progress, to standard error.
cmake --preset bench >&2
cmake --build --preset bench >&2
status=0
build/bench/bench/media_bench --ratio-report "$@" || status=$?

preload_args=()
run_preload=1
for arg in "$@"; do
  case $arg in
  --rounds=*) preload_args+=("$arg") ;;
  --only=*) [[ preload == *"${arg#--only=}"* ]] || run_preload=0 ;;
  esac
done
if [ "$run_preload" -eq 1 ]; then
  echo
  bench/preload_report.sh "${preload_args[@]}" || status=$?
  echo
  bench/poll_report.sh "${preload_args[@]}" || status=$?
fi
exit "$status"
