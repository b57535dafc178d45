#!/usr/bin/env bash
# Runs each fuzzer for a bounded time on a fresh copy of its seed corpus.
#
#   fuzz/run.sh [seconds per fuzzer, default 60] [fuzzer name ...]
#
# Builds the fuzz preset first (nothing to do when it is up to date).  Work
# corpora, logs and whatever a fuzzer finds go to fuzz/corpus-work/, which
# git ignores.  Exits non-zero when any fuzzer found something; its input
# is kept as fuzz/corpus-work/<name>-crash-* (or leak-, timeout-, oom-)
# and is replayed with  build/fuzz/fuzz/fuzz_<name> <that file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(control_device status_file time_base)
case "$seconds" in
'' | *[!0-9]*)
	echo "fuzz/run.sh: seconds must be a whole number: $seconds" >&2
	exit 2
	;;
esac

build=${FUZZ_BUILD_DIR:-build/fuzz}
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
fi

work=fuzz/corpus-work
mkdir -p "$work"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=()
for name in "${names[@]}"; do
	bin=$build/fuzz/fuzz_$name
	seeds=fuzz/corpus/$name
	if [ ! -x "$bin" ] || [ ! -d "$seeds" ]; then
		echo "fuzz/run.sh: no fuzzer or no seeds for $name" >&2
		exit 2
	fi
	corpus=$work/$name
	log=$work/$name.log
	rm -rf "$corpus" "$work/$name"-crash-* "$work/$name"-leak-* \
		"$work/$name"-timeout-* "$work/$name"-oom-*
	mkdir -p "$corpus"
	cp "$seeds"/* "$corpus"/
	seeds_n=$(ls "$corpus" | wc -l)

	echo "fuzz: $name for ${seconds}s"
	rc=0
	"$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
		-print_final_stats=1 -artifact_prefix="$work/$name-" \
		"$corpus" >"$log" 2>&1 || rc=$?

	runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
	[ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
	cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
	units=$(ls "$corpus" | wc -l)
	if [ "$rc" -eq 0 ]; then
		echo "fuzz: $name: ${runs:-?} executions, ${cov:-cov: ?}," \
			"corpus $seeds_n -> $units inputs, nothing found"
	else
		echo "fuzz: $name FOUND A PROBLEM (exit $rc) after ${runs:-?} executions:"
		grep -E 'check failed|^  |ERROR: |SUMMARY|Test unit written' "$log" |
			head -20 || true
		failed+=("$name")
	fi
done

if [ ${#failed[@]} -gt 0 ]; then
	echo "fuzz: findings in: ${failed[*]} (logs in $work/)"
	exit 1
fi
