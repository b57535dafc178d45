#!/usr/bin/env bash
# What the trace recorder costs while no recording runs: the host kit's
# rows of the benchmarks (the control device's round trip, the status
# file's open, read and close, an open and close) in the optimised build
# with the recorder (build/bench) against the same build without it
# (build/bench_trace_off, MEDIA_TRACE=OFF).  The two programs run in turn,
# round after round; for each row it prints both medians, the median of
# the per-round ratios (with / without) and their least and greatest, and
# exits 1 when a median ratio is over the bound.
#   --rounds=N        rounds (15)
#   --round-time=S    seconds each benchmark runs per round (0.05)
#   --bound=R         the bound (1.02)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=15 round_time=0.05 bound=1.02
for arg in "$@"; do
  case $arg in
  --rounds=*) rounds=${arg#--rounds=} ;;
  --round-time=*) round_time=${arg#--round-time=} ;;
  --bound=*) bound=${arg#--bound=} ;;
  *) echo "trace cost: unknown argument $arg" >&2; exit 2 ;;
  esac
done

cmake --preset bench >&2
cmake --build --preset bench --target media_bench -j3 >&2
cmake --preset bench -B build/bench_trace_off -DMEDIA_TRACE=OFF >&2
cmake --build build/bench_trace_off --target media_bench -j3 >&2

rows='^(control_round_trip|status_dump|open_close_none_open)/'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() { # build dir, output file: one "name real_time" line per row
  "$1/bench/media_bench" --benchmark_filter="$rows" \
    --benchmark_min_time="$round_time" --benchmark_format=csv \
    2>/dev/null | awk -F, 'NR > 1 { gsub(/"/, "", $1); sub(/\/.*/, "", $1); print $1, $3 }' >>"$2"
}
for ((r = 0; r < rounds; r++)); do
  # Which goes first turns from round to round.
  if ((r % 2)); then
    run build/bench_trace_off "$work/off.$r"; run build/bench "$work/on.$r"
  else
    run build/bench "$work/on.$r"; run build/bench_trace_off "$work/off.$r"
  fi
  echo "round $((r + 1)) of $rounds done" >&2
done

printf 'trace recorder compiled in and off, against compiled out: %d rounds, %s s each\n' \
  "$rounds" "$round_time"
printf '%-24s %12s %12s %8s %15s %6s\n' row "on ns" "out ns" ratio min-max bound
status=0
for row in control_round_trip status_dump open_close_none_open; do
  line=$(for ((r = 0; r < rounds; r++)); do
    on=$(awk -v n="$row" '$1 == n { print $2 }' "$work/on.$r")
    off=$(awk -v n="$row" '$1 == n { print $2 }' "$work/off.$r")
    echo "$on $off"
  done | awk -v bound="$bound" -v row="$row" '
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
        if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; on[n] = $1; off[n] = $2; q[n] = $1 / $2 }
    END {
      lo = q[1]; hi = q[1]
      for (i = 1; i <= n; i++) { if (q[i] < lo) lo = q[i]; if (q[i] > hi) hi = q[i] }
      m = median(q, n)
      over = (m > bound) ? "  OVER" : ""
      printf "%-24s %12.1f %12.1f %8.3f %7.3f-%-7.3f %6s%s\n", row,
        median(on, n), median(off, n), m, lo, hi, bound, over
    }')
  echo "$line"
  [[ $line == *OVER ]] && status=1
done
exit "$status"
