#!/usr/bin/env bash
# What a program pays under media_process_run: builds the default preset's
# media_process_run and bench/preload_calls.c, and runs the same calls in
# a program started through the launcher and in one started without it
# (its own descriptors and paths: bound 1.1), each command of the control
# device against the bare AF_UNIX round trip between two processes (bound
# 2.0 a round trip), the same calls and a command under the launcher's
# system-call filter (its descriptors' calls: bound 1.1; its paths' and
# the command against the preload: reported), and eight clients at once
# against one (at least 3
# times the rate, with 8 or more cores).  Exits 1 when a figure is over
# its bound.  Arguments go to preload_calls: --rounds=N (15), --calls=N
# (100000 a batch; a fiftieth of it for the commands).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >&2
cmake --build --preset default --target media_process_run >&2
out=build/default/bench/preload_calls
mkdir -p "$(dirname "$out")"
cc -O2 -Wall -Wextra -Iinclude -o "$out" bench/preload_calls.c
exec "$out" --run=build/default/sim/preload/media_process_run "$@"
