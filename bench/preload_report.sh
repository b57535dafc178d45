#!/usr/bin/env bash
# What calls on a program's own descriptors cost under media_process_run:
# builds the default preset's media_process_run and bench/preload_calls.c,
# and runs the calls through the preload's wrappers beside the C library's
# own functions, in one process.  Exits 1 when a ratio is over its bound
# (1.1).  Arguments go to preload_calls: --rounds=N (15), --calls=N
# (20000 a batch), --bound=X.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >&2
cmake --build --preset default --target media_process_run >&2
out=build/default/bench/preload_calls
mkdir -p "$(dirname "$out")"
cc -O2 -Wall -Wextra -o "$out" bench/preload_calls.c -ldl
exec build/default/sim/preload/media_process_run "$out" "$@"
