#!/bin/sh
# A program joined to a served machine sleeps in poll on a node until
# another joined program's call makes the driver wake the queue.
#   poll_join_test.sh  with RUN (media_process_run), CLIENT (poll_client),
#   CLEAN (clean_fds) and SETUP (the setup script)
set -u
work=$(mktemp -d) || exit 1
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
served=""
waiter=""
cleanup() {
	# Only what this test started, by their ids.
	[ -n "$waiter" ] && kill -KILL "$waiter" 2>/dev/null
	[ -n "$served" ] && kill -KILL "$served" 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s for a line in a file.
has_line() {
	tries=0
	while ! grep -qx "$2" "$1" 2>/dev/null && [ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	grep -qx "$2" "$1"
}

setsid "$CLEAN" "$RUN" --name pj --setup "$SETUP" >"$work/served" 2>&1 </dev/null &
served=$!
tries=0
while [ ! -s "$work/served" ] && [ $tries -lt 200 ]; do
	sleep 0.05
	tries=$((tries + 1))
done
[ -s "$work/served" ] || { echo "FAIL: the machine did not start" >&2; exit 1; }

"$CLEAN" "$RUN" --join pj -- "$CLIENT" join_wait >"$work/wait" 2>&1 &
waiter=$!
has_line "$work/wait" ready || { echo "FAIL: the waiter: $(cat "$work/wait")" >&2; exit 1; }
"$CLEAN" "$RUN" --join pj -- "$CLIENT" join_wake || { echo "FAIL: the waker" >&2; exit 1; }
wait "$waiter"
rc=$?
waiter=""
[ "$rc" -eq 0 ] || { echo "FAIL: the waiter ended with $rc: $(cat "$work/wait")" >&2; exit 1; }
exit 0
