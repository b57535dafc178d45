#!/bin/sh
# Programs the preload library cannot reach, under media_process_run's
# system-call filter: a static C client, the same client built
# dynamically and started with no environment, a Go program, the
# system's tools, each from a descriptor table with nothing open above
# standard error (ctest's own log is closed for them).
#
# filter_test.sh CASE
#   with RUN (media_process_run), HERE (this folder), and for their cases
#   FILTER_STATIC (the client, linked statically), FILTER_CLIENT (the same,
#   linked dynamically), GO_CLIENT (the Go program) and GO_CLIENT_32 (the
#   same for 32-bit x86).
set -u
case=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0

fail() {
	echo "FAIL: $*" >&2
	status=1
}

# Exit status, standard output and standard error of a command run with
# descriptors 3 to 9 closed, as from a terminal.
run() {
	(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && "$@") >"$work/out" 2>"$work/err"
	rc=$?
}

expect_rc() {
	[ "$rc" -eq "$1" ] || fail "exit status $rc, want $1: $(cat "$work/err")"
}

expect_quiet() {
	[ -s "$work/err" ] && fail "standard error: $(cat "$work/err")"
}

case $case in
static_c)
	# Chosen by itself for a static program: served, and no warning.
	run "$RUN" --setup "$HERE/bound.sim" "$FILTER_STATIC"
	expect_rc 0
	expect_quiet
	grep -q '^a started program is served  *0$' "$work/out" ||
		fail "the started program: $(cat "$work/out")"
	;;
seeks)
	# Seeks, pread and pwrite on the machine's files: the static
	# program under the filter, and the same program built dynamically
	# under the filter (chosen by force), answer line for line as the
	# dynamic one under the preload, and their direct calls as their
	# library's.
	run "$RUN" --setup "$HERE/bound.sim" --backend preload "$FILTER_CLIENT" seeks
	expect_rc 0
	expect_quiet
	mv "$work/out" "$work/preload"
	grep -q '^  pread 8 -' "$work/preload" ||
		fail "the device's pread is not the module's: $(cat "$work/preload")"
	for how in "$FILTER_STATIC" "--backend filter $FILTER_CLIENT"; do
		# The calls made directly too, which only the filter sees.
		# shellcheck disable=SC2086 # the option and the program, split
		run "$RUN" --setup "$HERE/bound.sim" $how seeks direct
		expect_rc 0
		expect_quiet
		[ "$(grep -c '^  direct: ' "$work/out")" -eq 8 ] ||
			fail "not every direct call: $(cat "$work/out")"
		grep -v '^  direct: ' "$work/out" >"$work/filtered"
		if ! cmp -s "$work/preload" "$work/filtered"; then
			fail "under the filter ($how), not as under the preload:"
			diff "$work/preload" "$work/filtered" >&2
		fi
	done
	;;
oops_release)
	# An oops in the release of a file the filter opened for a program
	# ends neither the program nor the launcher that serves it: the
	# machine cannot tell which process's it was.
	run "$RUN" --backend filter --log "$work/log" --insmod "$OOPS_FILE" sh -c '
		exec 3</dev/oops_release; exec 3<&-
		i=0
		while ! grep -q "PC is at oops_file_release_oopses" "$0" &&
			[ $i -lt 200 ]; do
			sleep 0.05; i=$((i + 1))
		done
		head -c 3 /proc/driver/media_process; echo " after the oops"
		' "$work/log"
	expect_rc 0
	grep -q 'PC is at oops_file_release_oopses' "$work/log" ||
		fail "no oops in the release: $(cat "$work/log")"
	[ "$(cat "$work/out")" = "--- after the oops" ] ||
		fail "the program after the oops: $(cat "$work/out")"
	;;
env_i)
	# No environment at all: nothing for a preload to find.
	run "$RUN" --backend filter --setup "$HERE/bound.sim" env -i "$FILTER_CLIENT"
	expect_rc 0
	expect_quiet
	;;
go_program)
	run "$RUN" --setup "$HERE/bound.sim" "$GO_CLIENT"
	expect_rc 0
	expect_quiet
	grep -q '^  bound to  *256$' "$work/out" || fail "no bind: $(cat "$work/out")"
	;;
go_program_32)
	# A 32-bit program: chosen by itself, its calls' own numbers and
	# status records.
	run "$RUN" --setup "$HERE/bound.sim" "$GO_CLIENT_32"
	expect_rc 0
	expect_quiet
	grep -q '^  bound to  *256$' "$work/out" || fail "no bind: $(cat "$work/out")"
	;;
tools)
	# The system's tools, started by a shell that is itself served.
	run "$RUN" --backend filter --setup "$HERE/bound.sim" sh -c \
		'test -c /dev/media_process && test -f /proc/driver/media_process &&
		 stat -c "%F %s" /dev/media_process /proc/driver/media_process &&
		 cat /proc/driver/media_process &&
		 ls -l /dev/media_process /proc/driver/media_process >/dev/null'
	expect_rc 0
	# (ls asks for the nodes' extended attributes: they have none.)
	expect_quiet
	head -n 2 "$work/out" >"$work/stat"
	printf '%s\n' 'character special file 0' 'regular empty file 0' >"$work/want"
	cmp -s "$work/stat" "$work/want" || fail "stat said: $(cat "$work/stat")"
	grep -qx 'VPU CHAN 2 BIND WITH VOU' "$work/out" ||
		fail "cat read no binding: $(cat "$work/out")"
	;;
outlives)
	# A process that outlives PROGRAM opens and stats files as the
	# system's once the launcher has ended (the machine with it): it
	# waits (a bounded while) for the mark made once the launcher has
	# been reaped.
	run "$RUN" --backend filter sh -c \
		'(i=0; while [ ! -e "$0/ended" ] && [ $i -lt 400 ]; do
		    sleep 0.05; i=$((i + 1)); done
		  cat /etc/hostname; stat -c %F / ;
		  test -e /dev/media_process || echo gone) >"$0/late" 2>&1 &' "$work"
	expect_rc 0
	: >"$work/ended"
	tries=0
	while ! grep -q gone "$work/late" 2>/dev/null && [ $tries -lt 400 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	{ cat /etc/hostname; echo directory; echo gone; } >"$work/want"
	cmp -s "$work/late" "$work/want" ||
		fail "the late process: $(cat "$work/late" 2>&1)"
	;;
join)
	# A program joined to a served machine: the joining launcher serves
	# it, as its parent.
	name=filter-join-$$
	"$RUN" --setup "$HERE/bound.sim" --name "$name" >"$work/serve" 2>&1 &
	server=$!
	tries=0
	while [ ! -s "$work/serve" ] && [ $tries -lt 400 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	run "$RUN" --join "$name" "$FILTER_STATIC"
	expect_rc 0
	expect_quiet
	kill -TERM $server
	wait $server
	;;
choice)
	# The preload asked for: the static program is told it is not
	# redirected, and finds no device.
	run "$RUN" --backend preload "$FILTER_STATIC"
	expect_rc 1
	grep -q '^media_process_run: warning: .* is statically linked: its calls do not reach the module$' \
		"$work/err" || fail "no warning: $(cat "$work/err")"
	# A mode the launcher does not know: a bad invocation.
	run "$RUN" --backend kernel true
	expect_rc 2
	grep -q '^media_process_run: --backend is auto, preload or filter: kernel$' \
		"$work/err" || fail "the message: $(cat "$work/err")"
	# A dynamic program keeps the preload by default.
	run "$RUN" sh -c 'echo "$LD_PRELOAD"'
	expect_rc 0
	grep -q 'libmedia_process_preload.so' "$work/out" ||
		fail "no preload for a dynamic program: $(cat "$work/out")"
	# And the filter's program gets no preload variables.
	run "$RUN" --backend filter sh -c 'echo "[${LD_PRELOAD:-}${MEDIA_PROCESS_MACHINE:-}]"'
	expect_rc 0
	[ "$(cat "$work/out")" = "[]" ] || fail "variables under the filter: $(cat "$work/out")"
	;;
*)
	echo "unknown case $case" >&2
	exit 1
	;;
esac
exit $status
