#!/bin/sh
# A joined simulator's read of a device that sleeps in its driver leaves
# the machine's session to the others meanwhile, as its sleep does: a
# program opens the control device (which takes the session) and queues
# the frame the read waits for.
#
# sim_wait_test.sh, with RUN (media_process_run), SIM (media_process_sim),
# BOARD (the chip example's setup) and CLIENT (waiting_client).
set -u
work=$(mktemp -d) || exit 1
server=""
cleanup() {
	# Only the machine this test started, by its id.
	[ -n "$server" ] && kill -KILL "$server" 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
status=0
fail() {
	echo "FAIL: $*" >&2
	status=1
}

setsid "$RUN" --name waits --setup "$BOARD" >"$work/served" 2>&1 </dev/null &
server=$!
tries=0
while [ ! -s "$work/served" ] && [ $tries -lt 400 ]; do
	kill -0 "$server" 2>/dev/null || break
	sleep 0.05
	tries=$((tries + 1))
done
[ -s "$work/served" ] || { echo "FAIL: no machine: $(cat "$work/served")" >&2; exit 1; }

timeout -k 5 30 "$SIM" --join waits -q -c "open /dev/example_chip" \
	-c "read 3 12" >"$work/sim" 2>&1 &
reader=$!
timeout -k 5 30 "$RUN" --join waits "$CLIENT" queue >"$work/out" 2>&1 ||
	fail "the program: $(cat "$work/out")"
wait "$reader" || fail "the simulator: $(cat "$work/sim")"
grep -q '^read(3, 12) = 12$' "$work/sim" ||
	fail "the simulator's read: $(cat "$work/sim")"
# The record: seq 3, status 0.
grep -q '| \\x03\\x00\\x00\\x00\\x00\\x00\\x00\\x00' "$work/sim" ||
	fail "not frame 3: $(cat "$work/sim")"
exit $status
