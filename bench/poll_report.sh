#!/usr/bin/env bash
# A program's wake-up from poll(2) under media_process_run when a driver
# wakes the queue its poll named, against a bare pipe write waking a poll
# between two processes (bound 2.0): builds the default preset's
# media_process_run and the test device poll_waker.ko, and runs
# bench/poll_wakeup.c under the launcher with the device loaded.  Exits 1
# when the median ratio is over its bound.  Arguments go to poll_wakeup:
# --rounds=N (9), --wakes=N (1000 a round), --bound=R (2.0).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >&2
cmake --build --preset default --target media_process_run \
  media_process_preload poll_waker >&2
out=build/default/bench/poll_wakeup
mkdir -p "$(dirname "$out")"
cc -O2 -Wall -Wextra -o "$out" bench/poll_wakeup.c
exec build/default/sim/preload/media_process_run \
  --insmod build/default/sim/preload/tests/poll_waker.ko -- "$out" "$@"
