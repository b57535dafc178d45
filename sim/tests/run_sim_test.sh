#!/bin/sh
# Runs media_process_sim on a script and compares what it prints with the
# expected output, after masking what changes from build to build: the
# build date, the driver revision and the source line numbers in the
# module's log prefixes.  A script's own NAME.mask (sed -E commands) masks
# more, such as the value of a running counter.
#
# The script's own path shows as SCRIPT.  With SIM_TEST_BLESS=1 the output
# becomes the expected output (review the difference before committing).
#
# run_sim_test.sh SIM HOW SCRIPT EXPECTED_OUT EXPECTED_ERR STATUS
#   HOW is file (SIM SCRIPT), stdin (SIM - < SCRIPT), pipe (SCRIPT piped
#   into SIM with no arguments), noargs (SIM alone) or demo (SIM --demo;
#   SCRIPT ignored for these two); full (SIM SCRIPT > /dev/full), closed
#   (standard output closed) or broken_pipe (into a pipe whose reader has
#   gone); args: SCRIPT holds SIM's arguments, quoted as for the shell,
#   run in SCRIPT's folder with NAME.in (if there is one) as standard input;
#   args_full: the same into /dev/full.
#   EXPECTED_ERR "-" means standard error must be empty.
set -u
sim=$1 how=$2 script=$3 want_out=$4 want_err=$5 want_status=$6

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

case $how in
file) "$sim" "$script" >"$work/out" 2>"$work/err" </dev/null ;;
stdin) "$sim" - <"$script" >"$work/out" 2>"$work/err" ;;
pipe) cat "$script" | "$sim" >"$work/out" 2>"$work/err" ;;
noargs) "$sim" >"$work/out" 2>"$work/err" </dev/null ;;
demo) "$sim" --demo >"$work/out" 2>"$work/err" </dev/null ;;
full) : >"$work/out"; "$sim" "$script" >/dev/full 2>"$work/err" </dev/null ;;
closed) : >"$work/out"; "$sim" "$script" >&- 2>"$work/err" </dev/null ;;
broken_pipe)
	# The reader goes at once; the script waits before its first output.
	{ "$sim" "$script" 2>"$work/err" </dev/null; echo $? >"$work/status"; } |
		true
	: >"$work/out"
	(exit "$(cat "$work/status")") ;;
args | args_full)
	input=/dev/null
	[ -f "${script%.args}.in" ] && input=${script%.args}.in
	output=$work/out
	if [ "$how" = args_full ]; then
		: >"$work/out"
		output=/dev/full
	fi
	(
		cd "$(dirname "$script")" || exit 1
		eval "set -- $(cat "$script")"
		exec "$sim" "$@"
	) <"$input" >"$output" 2>"$work/err" ;;
*) echo "unknown way of running: $how" >&2; exit 1 ;;
esac
status=$?

levels='emerg|alert|crit|err|warn|notice|info|debug'
script_mask=
if [ "$script" != - ]; then
	script_re=$(printf '%s' "$script" | sed 's/[][\.*^$|+?(){}]/\\&/g')
	script_mask="s|$script_re|SCRIPT|g"
fi
mask() {
	sed -E \
	    -e "$script_mask" \
	    -e 's/(THIS VERSION BUILD ON )[0-9a-f]{8}/\1YYYYMMDD/' \
	    -e 's/(build_date 0x)[0-9a-f]{8}/\1YYYYMMDD/' \
	    -e 's/(DRIVER   VERSION : g)[0-9a-f]{7}/\1REVISIO/' \
	    -e "s/^((\\[ *[0-9]+\\.[0-9]{6}\\] )?(  log )?($levels): +[A-Za-z_][A-Za-z0-9_]*) [0-9]+: /\\1 #: /" \
	    -e 's/(driver revision g)[0-9a-f]{7}/\1REVISIO/' \
	    -e 's/\(line editing: [^)]*\)/(line editing: LIBRARY)/' \
	    -e 's/^stdin:([0-9]+): /SCRIPT:\1: /' |
	if [ -f "${script%.sim}.mask" ]; then
		sed -E -f "${script%.sim}.mask"
	else
		cat
	fi |
	# After the script's own mask, which may look at the log's times.
	sed -E 's/^\[ *[0-9]+\.[0-9]{6}\] /[    T.TTTTTT] /'
}

failed=0
mask <"$work/out" >"$work/out.masked"
mask <"$work/err" >"$work/err.masked"
if [ "${SIM_TEST_BLESS:-}" = 1 ]; then
	cp "$work/out.masked" "$want_out"
	[ "$want_err" = "-" ] || cp "$work/err.masked" "$want_err"
fi
if ! diff -u "$want_out" "$work/out.masked"; then
	echo "standard output differs from $want_out (- expected, + got)"
	failed=1
fi
if [ "$want_err" = "-" ]; then
	if [ -s "$work/err.masked" ]; then
		echo "standard error should be empty:"
		cat "$work/err.masked"
		failed=1
	fi
elif ! diff -u "$want_err" "$work/err.masked"; then
	echo "standard error differs from $want_err (- expected, + got)"
	failed=1
fi
if [ "$status" != "$want_status" ]; then
	echo "exit status $status, expected $want_status"
	failed=1
fi
exit $failed
