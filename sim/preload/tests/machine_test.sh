#!/bin/sh
# Every process started under media_process_run shares one machine, as
# processes share a kernel: real programs through shells, shims, env and
# shebang lines; machines served under a name and joined from elsewhere;
# the calls at their limits (limits_client, sharing_client).
#
# machine_test.sh CASE
#   with RUN (media_process_run), SIM (media_process_sim), HERE (this
#   folder), LIMITS and SHARING (the two C clients), CLIENT (the C client
#   of run_program_test.sh), PYTHON (empty when there is none), BUILD
#   (the build tree), CC (the C compiler) and VERSION (the project's).
# Every program runs under a time limit; exit 77 skips a case.
set -u
case=$1
work=$(mktemp -d) || exit 1
servers=""
made_at_nodes=""
cleanup() {
	# Only the machines this test started, by their ids.
	for pid in $servers; do
		kill -KILL "$pid" 2>/dev/null
	done
	for node in $made_at_nodes; do
		unmake "$node"
	done
	rm -rf "$work"
}

# What create_at_node may have made at a node's name, taken away: only a
# folder (and what the case made in it), a pipe or a link, which the real
# /dev had not before.
unmake() {
	if [ -d "$1" ] && [ ! -L "$1" ]; then
		# With what the calls below it may have made.
		[ -d "$1/sub" ] && [ ! -L "$1/sub" ] && rmdir "$1/sub"
		[ -L "$1/tmp" ] && rm -f "$1/tmp"
		rmdir "$1"
	elif [ -p "$1" ] || [ -L "$1" ]; then
		rm -f "$1"
	fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM
status=0
# Names of machines live here, private to this test.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

fail() {
	echo "FAIL: $*" >&2
	status=1
}

skip() {
	echo "SKIP: $*"
	exit 77
}

need_python() {
	[ -n "$PYTHON" ] || skip "python3 is not installed"
}

# Exit status, standard output and standard error of a command that may
# take at most $limit seconds (20); 124 when it had to be stopped.
limit=20
run() {
	timeout -k 5 "$limit" "$@" >"$work/out" 2>"$work/err"
	rc=$?
	[ "$rc" -ne 124 ] || fail "still running after ${limit}s: $*"
}

expect_rc() {
	[ "$rc" -eq "$1" ] || fail "exit status $rc, want $1: $(cat "$work/err")"
}

same() {
	if ! cmp -s "$1" "$2"; then
		fail "$3 differ:"
		diff "$1" "$2" >&2
	fi
}

quiet_err() {
	[ -s "$work/err" ] && fail "$1 wrote to standard error: $(cat "$work/err")"
}

# The status file as the simulator shows it just after the load.
sim_dump() {
	"$SIM" -q -c load -c "set calls off" -c cat 2>&1 | sed -n '/^-----/,$p'
}

# A log line of the module's, its time and source line masked.
log_lines() {
	grep -c "$1" "$work/log"
}

# serve NAME: a machine served under NAME in the background, in a
# session of its own; waits for its line that says how to join it.  Its
# id in served, its output in the file served_out.
serves=0
# serve NAME [OPTION...]: a machine served under NAME, in the background.
serve() {
	serves=$((serves + 1))
	served_out="$work/serve.$serves"
	serve_name=$1
	shift
	setsid "$RUN" --name "$serve_name" "$@" >"$served_out" 2>&1 </dev/null &
	served=$!
	servers="$servers $served"
	tries=0
	while [ ! -s "$served_out" ] && [ $tries -lt 200 ]; do
		kill -0 "$served" 2>/dev/null || break
		sleep 0.05
		tries=$((tries + 1))
	done
	[ -s "$served_out" ] || fail "no line from the machine $serve_name"
}

# ended PID SECONDS: waits for a machine to end; its exit status in rc,
# 124 when it did not end in time (then it is killed).
ended() {
	tries=0
	while kill -0 "$1" 2>/dev/null && [ $tries -lt $(($2 * 20)) ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	if kill -0 "$1" 2>/dev/null; then
		kill -KILL "$1"
		wait "$1"
		rc=124
	else
		wait "$1"
		rc=$?
	fi
}

case $case in

# ---- Real programs ---------------------------------------------------------
env_shebang)
	# A script started by its '#!/usr/bin/env python3' line, and a
	# program started through env.
	need_python
	mkdir "$work/bin"
	ln -s "$PYTHON" "$work/bin/python3"
	cp "$HERE/bind_query.py" "$work/bind_query.py"
	chmod +x "$work/bind_query.py"
	run env PATH="$work/bin:$PATH" "$RUN" "$work/bind_query.py"
	expect_rc 0
	quiet_err "the script"
	run env PATH="$work/bin:$PATH" "$RUN" env python3 "$HERE/bind_query.py"
	expect_rc 0
	quiet_err "env python3"
	;;
shim)
	# python3 on PATH is a version manager's shim: a shell script that
	# finds the interpreter and execs it.
	need_python
	mkdir "$work/shims"
	printf '%s\n' '#!/usr/bin/env bash' 'set -e' \
		"exec \"$PYTHON\" \"\$@\"" >"$work/shims/python3"
	chmod +x "$work/shims/python3"
	run env PATH="$work/shims:$PATH" "$RUN" python3 "$HERE/bind_query.py"
	expect_rc 0
	quiet_err "the shim's python3"
	run env PATH="$work/shims:$PATH" "$RUN" python3 -c '
import os
print(os.path.exists("/dev/media_process"), os.path.exists("/proc/driver/media_process"))'
	echo "True True" >"$work/want"
	same "$work/out" "$work/want" "os.path.exists under a shim and the expected"
	;;
subprocess)
	# Python's subprocess: vfork, close_range and dup2 in the child.
	need_python
	run "$RUN" "$PYTHON" "$HERE/subprocess_client.py"
	expect_rc 0
	quiet_err "subprocess_client.py"
	;;
sh_pipeline)
	sim_dump >"$work/dump"
	run "$RUN" sh -c 'cat < /proc/driver/media_process | wc -l'
	expect_rc 0
	[ "$(cat "$work/out")" -eq "$(wc -l <"$work/dump")" ] ||
		fail "cat < status | wc -l printed $(cat "$work/out")"
	run "$RUN" sh -c "cat /proc/driver/media_process > '$work/copy' &&
		sed -n 2p < /proc/driver/media_process"
	expect_rc 0
	same "$work/copy" "$work/dump" "the dump written by > and the simulator's"
	echo "HARDWARE VERSION : KX5300" >"$work/want"
	same "$work/out" "$work/want" "sed -n 2p < status and the expected"
	# xargs -P: four readers at once.
	printf '%s\n' 1 2 3 4 >"$work/four"
	run "$RUN" xargs -P 4 -I{} sh -c 'sed -n 2p /proc/driver/media_process' \
		<"$work/four"
	for n in 1 2 3 4; do echo "HARDWARE VERSION : KX5300"; done >"$work/want"
	same "$work/out" "$work/want" "four readers under xargs -P and the expected"
	# Tools that read their standard input through stdio.
	run "$RUN" sh -c 'sort < /proc/driver/media_process; awk "END { print NR }" \
		< /proc/driver/media_process'
	{ sort "$work/dump"; wc -l <"$work/dump"; } >"$work/want"
	same "$work/out" "$work/want" "sort and awk on the status file and the expected"
	;;
bash_pipeline)
	sim_dump >"$work/dump"
	run "$RUN" bash -c 'cat < /proc/driver/media_process'
	expect_rc 0
	same "$work/out" "$work/dump" "bash: cat < status and the simulator's"
	# bash's read builtin reads its standard input itself.
	run "$RUN" bash -c 'while IFS= read -r line; do printf "%s\n" "$line"; done \
		< /proc/driver/media_process'
	same "$work/out" "$work/dump" "bash's read loop and the simulator's"
	# One open file for head and cat: head seeks back to the end of its
	# lines, cat goes on from there.
	run "$RUN" bash -c 'exec 3< /proc/driver/media_process; head -n 2 <&3; cat <&3'
	expect_rc 0
	same "$work/out" "$work/dump" "head then cat on one open file and the dump"
	;;
bash_builtin_write)
	# Builtins write through bash's own stdio: 300 bytes are refused
	# and logged as a direct write of theirs (dd's) is; a short line is
	# taken.
	too_long='^\[ *[0-9]*\.[0-9]\{6\}\] err: *media_write_proc [0-9]*: media: your parameter string is too long!$'
	run "$RUN" --log "$work/direct.log" sh -c \
		'printf "%300s" x | dd of=/proc/driver/media_process bs=300 count=1 \
			conv=notrunc 2>/dev/null && echo passed || echo refused'
	echo refused >"$work/want"
	same "$work/out" "$work/want" "a direct write's result and the expected"
	[ "$(grep -c "$too_long" "$work/direct.log")" -eq 1 ] ||
		fail "a direct write: not one too-long line: $(cat "$work/direct.log")"
	run "$RUN" --log "$work/log" bash -c \
		'printf "%300s" x > /proc/driver/media_process && echo passed || echo refused
		 echo hello > /proc/driver/media_process && echo written'
	expect_rc 0
	printf 'refused\nwritten\n' >"$work/want"
	same "$work/out" "$work/want" "bash's builtins and the expected"
	[ "$(grep -c "$too_long" "$work/log")" -eq 1 ] ||
		fail "not one too-long line in the log: $(cat "$work/log")"
	# echo's line: bash's stdout is line-buffered, so the C library
	# writes it at the newline on its own; the module refuses and logs
	# it all the same (the result is the descriptor's: see the manual).
	run "$RUN" --log "$work/echo.log" bash -c \
		'echo "$(printf "%300s" x)" > /proc/driver/media_process'
	[ "$(grep -c "$too_long" "$work/echo.log")" -eq 1 ] ||
		fail "echo of 300 bytes: not one too-long line: $(cat "$work/echo.log")"
	;;
bind_then_read)
	# One program binds, the next one sees it.
	run "$RUN" sh -c "'$SHARING' bind && cat /proc/driver/media_process"
	expect_rc 0
	grep -qx 'VPU CHAN 0 BIND WITH ENC CHAN 0 \[PIC WIDTH:1920 HEIGHT:1080\]' \
		"$work/out" || fail "the bind is not in the dump: $(cat "$work/out")"
	;;
trace_programs)
	# Two programs' calls recorded, each program on its own track named
	# by its pid and command; the summary reads the file.
	run "$RUN" --trace "$work/t.json" sh -c "'$SHARING' bind && '$SHARING' bind"
	expect_rc 0
	# The records are one a line: a program's track name, "PID COMMAND".
	sed -n -E 's/^\{"name":"process_name","ph":"M","pid":([0-9]+),.*"name":"[0-9]+ media_preload_s"\}\},?$/\1/p' \
		"$work/t.json" | sort -u >"$work/programs"
	[ "$(wc -l <"$work/programs")" -eq 2 ] ||
		fail "not two programs' tracks: $(grep process_name "$work/t.json")"
	sed -n -E 's/^\{"name":"host_ioctl","cat":"kit",.*"pid":([0-9]+),.*$/\1/p' \
		"$work/t.json" | sort -u >"$work/callers"
	same "$work/programs" "$work/callers" "the programs and the ioctls' tracks"
	grep -q '"name":"bind","cat":"kit"\|"name":"ioctl","cat":"driver"' "$work/t.json" ||
		fail "no driver ioctl inside the calls"
	tail -n 1 "$work/t.json" | grep -q '"dropped_events":"0"' ||
		fail "the file is not finished: $(tail -n 1 "$work/t.json")"
	run "$SIM" trace summary "$work/t.json"
	expect_rc 0
	grep -q '^driver ioctl  *[0-9]' "$work/out" ||
		fail "no ioctl in the summary: $(cat "$work/out")"
	# A file that cannot be made is told before anything runs.
	run "$RUN" --trace "$work/no_such_folder/t.json" sh -c 'echo ran'
	expect_rc 2
	grep -q "cannot write $work/no_such_folder/t.json" "$work/err" ||
		fail "no word of the file: $(cat "$work/err")"
	[ -s "$work/out" ] && fail "the program ran: $(cat "$work/out")"
	run "$RUN" --join nobody --trace "$work/t.json" true
	expect_rc 2
	# A machine that does not start still leaves a whole file: the
	# module's load that it recorded.
	echo 'no_such_command' >"$work/bad.sim"
	run "$RUN" --setup "$work/bad.sim" --trace "$work/t.json" true
	expect_rc 1
	run "$SIM" trace summary "$work/t.json"
	expect_rc 0
	grep -q '^kit host_module_load ' "$work/out" ||
		fail "no module load in the failed start's trace: $(cat "$work/out")"
	;;
fork_share)
	run "$RUN" --log "$work/log" "$SHARING" fork_share "$work/log"
	expect_rc 0
	;;
seek_shared)
	run "$RUN" "$SHARING" seek_shared
	expect_rc 0
	;;
vfork)
	run "$RUN" "$SHARING" vfork
	expect_rc 0
	;;
paths)
	# The kernel's path walk: dots, repeated slashes, relative paths and
	# symbolic links reach the nodes; names beside them do not.
	ln -s /dev/media_process "$work/dev_link"
	ln -s /dev "$work/dev_dir"
	ln -s /proc/driver/media_process "$work/status_link"
	ln -s status_link "$work/link_to_link"
	run "$RUN" sh -c '
for p in //dev/media_process /dev/./media_process /dev//media_process \
	/dev/../dev/media_process /./dev/media_process "$1/dev_link" \
	"$1/dev_dir/media_process"; do
	"$2" bind "$p" && test -c "$p" && echo "$p: bound"
done
(cd /dev && "$2" bind media_process && echo "media_process in /dev: bound")
(cd / && "$2" bind dev/media_process && echo "dev/media_process in /: bound")
for p in /proc//driver/media_process /proc/./driver/media_process \
	/proc/driver/../driver/media_process "$1/status_link" \
	"$1/link_to_link"; do
	test -f "$p" && sed -n 2p "$p"
done
(cd /proc/driver && sed -n 2p media_process)
cat /dev/media_processX 2>/dev/null || echo "media_processX: none"
cat /proc/driver/media_process/ 2>/dev/null || echo "media_process/: none"
test -e /dev/media_process/x || echo "media_process/x: none"' sh "$work" "$SHARING"
	for p in //dev/media_process /dev/./media_process /dev//media_process \
		/dev/../dev/media_process /./dev/media_process "$work/dev_link" \
		"$work/dev_dir/media_process"; do
		echo "$p: bound"
	done >"$work/want"
	{
		echo "media_process in /dev: bound"
		echo "dev/media_process in /: bound"
		for n in 1 2 3 4 5 6; do echo "HARDWARE VERSION : KX5300"; done
		printf '%s\n' "media_processX: none" "media_process/: none" \
			"media_process/x: none"
	} >>"$work/want"
	same "$work/out" "$work/want" "the paths' results and the expected"
	;;
ls_nodes)
	# The nodes the module made are in their folders while it is loaded.
	[ -e /dev/media_process ] && skip "this system has a /dev/media_process"
	run "$RUN" ls /dev /proc/driver
	expect_rc 0
	[ "$(grep -cx media_process "$work/out")" -eq 2 ] ||
		fail "ls /dev /proc/driver: $(grep -n media "$work/out")"
	run "$RUN" sh -c 'ls -l /dev | grep " media_process$"; find /proc/driver -name media_process'
	grep -q '^crw------- .* media_process$' "$work/out" ||
		fail "ls -l /dev: $(cat "$work/out")"
	grep -qx /proc/driver/media_process "$work/out" ||
		fail "find /proc/driver: $(cat "$work/out")"
	# A shell's redirect to the device, as root or not, reaches the
	# module (which has no write): nothing is made in the real /dev.
	run "$RUN" sh -c 'echo x > /dev/media_process'
	[ "$rc" -ne 0 ] || fail "a write to the device, which has none, succeeded"
	if [ -e /dev/media_process ]; then
		fail "a file made in the real /dev: $(ls -l /dev/media_process)"
		[ -f /dev/media_process ] && rm -f /dev/media_process
	fi
	;;
create_at_node)
	# The nodes are there for calls that make a name: mkdir, mkfifo and
	# symlink find it taken, as on the chip, and make nothing in the
	# real folders.
	[ -e /dev/media_process ] && skip "this system has a /dev/media_process"
	made_at_nodes="/dev/media_process /proc/driver/media_process"
	for make in "mkdir /dev/media_process" "mkfifo /dev/media_process" \
		"ln -s /tmp /dev/media_process" "mkdir /proc/driver/media_process"; do
		run "$RUN" sh -c "LC_ALL=C $make"
		[ "$rc" -ne 0 ] || fail "$make succeeded"
		grep -q 'File exists' "$work/err" || fail "$make: $(cat "$work/err")"
		for node in /dev/media_process /proc/driver/media_process; do
			if [ -e "$node" ] || [ -L "$node" ]; then
				fail "$make made $(ls -ld "$node")"
				unmake "$node"
			fi
		done
	done
	# Each call at a node's name in each form, with the kernel's answer:
	# run in /dev, where the "at" forms start from its parent, /.  The
	# folders cannot be written but by root: removing a node is EACCES
	# then; root finds it is not a directory, or may not take it.
	if [ "$(id -u)" -eq 0 ]; then
		no_unlink=EPERM no_rmdir=ENOTDIR
	else
		no_unlink=EACCES no_rmdir=EACCES
	fi
	: >"$work/file"
	ln -s /dev/media_process "$work/to_node"
	d=/dev/media_process
	while read -r call old new want; do
		echo "$call $old $new $want"
	done >"$work/want" <<-EOF
		mkdir $d - EEXIST
		mkdir /dev/./media_process - EEXIST
		mkdir //dev//media_process - EEXIST
		mkdir /dev/../dev/media_process - EEXIST
		mkdir media_process - EEXIST
		mkdir ../proc/driver/media_process - EEXIST
		mkdir $d/ - EEXIST
		mkdir $d/sub - ENOTDIR
		mkdir $d/../media_process - ENOTDIR
		mkdir $work/to_node - EEXIST
		mkdir $work/dir - 0
		mkdirat dev/media_process - EEXIST
		mknod $d - EEXIST
		mknodat dev//media_process - EEXIST
		mkfifo ./media_process - EEXIST
		mkfifo /proc/driver/media_process - EEXIST
		mkfifoat proc/driver/../driver/media_process - EEXIST
		symlink $d - EEXIST
		symlinkat dev/media_process - EEXIST
		symlink $d/sub - ENOTDIR
		link $work/file $d EEXIST
		link $work/missing $d ENOENT
		link $d $work/linked EXDEV
		link $d $work/file EEXIST
		linkat tmp dev/media_process EEXIST
		rename $work/file $d EXDEV
		rename $d $work/renamed EXDEV
		rename $work/to_node $d EXDEV
		rename $d //dev/media_process 0
		renameat dev/media_process tmp/renamed EXDEV
		renameat2 proc/driver/media_process tmp/renamed EXDEV
		rename $work/missing $work/renamed ENOENT
		unlink $d - $no_unlink
		unlink /dev/./media_process - $no_unlink
		unlink /proc/driver/media_process - $no_unlink
		unlink $d/ - ENOTDIR
		unlink $d/sub - ENOTDIR
		unlinkat dev/media_process - $no_unlink
		rmdir $d - $no_rmdir
		rmdir $d// - $no_rmdir
		rmdirat proc/driver/media_process - $no_rmdir
		rmdir $work/missing - ENOENT
	EOF
	while read -r call old new want; do
		echo "echo \"$call $old $new \$('$LIMITS' name $call '$old' '$new')\""
	done <"$work/want" >"$work/calls.sh"
	run "$RUN" sh -c "cd /dev && . '$work/calls.sh' && test -c $d &&
		test -f /proc/driver/media_process && echo nodes stay"
	echo "nodes stay" >>"$work/want"
	same "$work/out" "$work/want" "the calls' answers and the kernel's"
	for node in /dev/media_process /proc/driver/media_process; do
		if [ -e "$node" ] || [ -L "$node" ]; then
			fail "a call made $(ls -ld "$node")"
			unmake "$node"
		fi
	done
	[ -e "$work/file" ] && [ -L "$work/to_node" ] ||
		fail "a rename took a name away: $(ls -l "$work")"
	;;
setup_once)
	# The scripts and the log are the machine's: the setup's open runs
	# once and the module loads once, however many programs run.
	printf '%s\n' open close >"$work/open_close.sim"
	run "$RUN" --setup "$work/open_close.sim" --log "$work/log" bash -c '
		cat /proc/driver/media_process >/dev/null
		bash -c "sed -n 1p /proc/driver/media_process" | sh -c "cat >/dev/null"'
	expect_rc 0
	[ "$(log_lines 'media process init success')" -eq 1 ] ||
		fail "not one load: $(cat "$work/log")"
	[ "$(log_lines 'media_process open success')" -eq 1 ] ||
		fail "not one open, the setup's: $(cat "$work/log")"
	# The on-open script follows every open of the device, in whatever
	# process: VPU channel 1 is not there for a bind, VPU channel 0 is.
	run "$RUN" --on-open "$HERE/two_channels.sim" sh -c "
		'$SHARING' bind /dev/media_process 0x101 0x101 || echo refused
		'$SHARING' bind && echo bound"
	printf 'refused\nbound\n' >"$work/want"
	same "$work/out" "$work/want" "the binds after the on-open script and the expected"
	grep -q 'bind 0x101 0x101 through /dev/media_process: -505$' "$work/err" ||
		fail "vpu1's bind: $(cat "$work/err")"
	;;

reopen)
	# A re-open through the system's links to descriptors is a new open
	# of the node, as in the kernel: the module's open runs again, the
	# re-open's close is not the file's last, and a reader of the link
	# gets the whole content.
	sim_dump >"$work/dump"
	sed -n 2p "$work/dump" >"$work/line"
	for form in /dev/stdin /dev/fd/0 /proc/self/fd/0; do
		run "$CLEAN" "$RUN" sh -c "cat $form < /proc/driver/media_process"
		expect_rc 0
		same "$work/out" "$work/dump" "cat $form < the status file and the dump"
	done
	run "$CLEAN" "$RUN" sh -c 'exec 4</proc/driver/media_process
		sed -n 2p /proc/$$/fd/4; sed -n 2p /dev/fd/4; sed -n 2p <&4'
	cat "$work/line" "$work/line" "$work/line" >"$work/want"
	same "$work/out" "$work/want" "reads through /proc/PID/fd, /dev/fd and the first open"
	if [ -n "$PYTHON" ]; then
		run "$CLEAN" "$RUN" --log "$work/log" "$PYTHON" -c '
import fcntl, os, struct
fd = os.open("/dev/media_process", os.O_RDWR)
again = os.open("/proc/self/fd/%d" % fd, os.O_RDWR)
print("bind", fcntl.ioctl(again, 0xC0044D00, bytearray(struct.pack("=II", 0x100, 0x100))) and 0)
os.close(again)
p = bytearray(struct.pack("=II", 0x100, 0))
fcntl.ioctl(fd, 0xC0044D02, p)
print("getbind", hex(struct.unpack("=II", p)[1]))
os.close(fd)'
		expect_rc 0
		printf '%s\n' "bind 0" "getbind 0x100" >"$work/want"
		same "$work/out" "$work/want" "calls through a re-open and the first open"
		[ "$(log_lines 'media_process open success')" -eq 2 ] &&
			[ "$(log_lines 'release success')" -eq 2 ] ||
			fail "not two opens and two releases: $(cat "$work/log")"
	fi
	;;

# ---- Machines with a name ----------------------------------------------------
nodes_in_calls)
	# A node a module registers inside a program's call opens at the
	# very next call, from that program and from one joining later; a
	# node removed in a call is gone at the next.
	[ -n "$REGISTRAR" ] || skip "the suite's driver modules are not built"
	serve m5 --insmod "$REGISTRAR"
	run "$RUN" --join m5 -- "$NODES" ioctl /dev/registrar 1 open /dev/late \
		ioctl /dev/registrar 3 open /proc/late
	expect_rc 0
	printf '%s\n' 'ioctl 1: 0' 'open /dev/late: ok' 'ioctl 3: 0' \
		'open /proc/late: ok' >"$work/want"
	same "$work/out" "$work/want" "the nodes made in calls, opened by their maker,"
	run "$RUN" --join m5 -- "$NODES" open /dev/late open /proc/late
	printf '%s\n' 'open /dev/late: ok' 'open /proc/late: ok' >"$work/want"
	same "$work/out" "$work/want" "the nodes opened by a program joining later,"
	run "$RUN" --join m5 -- "$NODES" ioctl /dev/registrar 2 open /dev/late \
		ioctl /dev/registrar 4 open /proc/late
	printf '%s\n' 'ioctl 2: 0' 'open /dev/late: No such file or directory' \
		'ioctl 4: 0' 'open /proc/late: No such file or directory' >"$work/want"
	same "$work/out" "$work/want" "the nodes removed in calls, opened by their remover,"
	run "$RUN" --join m5 -- "$NODES" open /dev/late open /proc/late
	printf '%s\n' 'open /dev/late: No such file or directory' \
		'open /proc/late: No such file or directory' >"$work/want"
	same "$work/out" "$work/want" "the removed nodes opened by a program joining later,"
	;;
rdwr_unread)
	# A file opened for reading and writing and closed with its content
	# unread is released, as any closed file is: the machine's reset,
	# refused while programs hold files, then runs.
	serve m6
	run "$RUN" --join m6 sh -c 'exec 3<>/proc/driver/media_process; exec 3>&-'
	expect_rc 0
	tries=0
	while :; do
		run "$SIM" --join m6 -q -c reset
		[ "$rc" -eq 0 ] || [ $tries -ge 40 ] && break
		sleep 0.05
		tries=$((tries + 1))
	done
	expect_rc 0
	;;
join)
	# A program joins a served machine; the next sees its bind; the
	# simulator joins it too and shows the same module.
	serve m1
	grep -q -- '--join m1' "$served_out" ||
		fail "the line does not say how to join: $(cat "$served_out")"
	[ "$(wc -l <"$served_out")" -eq 1 ] ||
		fail "more than one line: $(cat "$served_out")"
	run "$RUN" --join m1 -- "$SHARING" bind
	expect_rc 0
	run "$RUN" --join m1 cat /proc/driver/media_process
	expect_rc 0
	grep -qx 'VPU CHAN 0 BIND WITH ENC CHAN 0 \[PIC WIDTH:1920 HEIGHT:1080\]' \
		"$work/out" || fail "the joined cat: $(cat "$work/out")"
	cp "$work/out" "$work/joined_cat"
	run "$SIM" --join m1 -q -c cat
	expect_rc 0
	# Without the simulator's own lines: the calls, and the log as it
	# is written.
	grep -v '^  ' "$work/out" >"$work/sim_cat"
	same "$work/sim_cat" "$work/joined_cat" "the simulator's cat in the machine and cat"
	run "$SIM" --join m1 -q -c dmesg
	expect_rc 0
	for line in 'media process init success!!' 'media_process open success.' \
		'media process release success!!!'; do
		grep -qF "$line" "$work/out" || fail "no '$line' in dmesg: $(cat "$work/out")"
	done
	# The simulator's own commands act on the machine: an unbind there
	# is seen by the next program.
	run "$SIM" --join m1 -q -c open -c "register all" -c "unbind vpu0" -c close
	run "$RUN" --join m1 sed -n 9p /proc/driver/media_process
	echo "VPU CHAN 0 NOT BIND" >"$work/want"
	same "$work/out" "$work/want" "the dump after the simulator's unbind"
	# Unloaded (its drivers gone first), the nodes are gone from their
	# folders; loaded, back.
	run "$SIM" --join m1 -q -e -c "unregister all" -c unload
	expect_rc 0
	run "$RUN" --join m1 sh -c 'ls /dev /proc/driver | grep -c "^media_process$";
		test -e /dev/media_process || echo none'
	printf '0\nnone\n' >"$work/want"
	same "$work/out" "$work/want" "the folders while unloaded and the expected"
	run "$SIM" --join m1 -q -c load
	run "$RUN" --join m1 sh -c 'test -c /dev/media_process && echo back'
	echo back >"$work/want"
	same "$work/out" "$work/want" "the node after load and the expected"
	# A named machine with a program: its status is the launcher's, and
	# another launcher joins it while it runs.
	timeout -k 5 30 "$RUN" --name m2 -- sh -c "
		while [ ! -e '$work/go' ]; do sleep 0.05; done
		sed -n 9p /proc/driver/media_process; exit 3" >"$work/out" 2>&1 &
	named=$!
	tries=0
	until timeout 5 "$RUN" --join m2 -- "$SHARING" bind 2>/dev/null; do
		tries=$((tries + 1))
		[ $tries -lt 100 ] || break
		sleep 0.05
	done
	touch "$work/go"
	wait $named
	rc=$?
	[ "$rc" -eq 3 ] || fail "the named machine's launcher: $rc, want 3"
	echo "VPU CHAN 0 BIND WITH ENC CHAN 0 [PIC WIDTH:1920 HEIGHT:1080]" >"$work/want"
	same "$work/out" "$work/want" "what the named machine's program saw"
	;;
names)
	serve n1
	first=$served
	# A second machine under a live name is refused.
	run "$RUN" --name n1
	[ "$rc" -ne 0 ] || fail "a second machine under n1 was not refused"
	grep -q '^media_process_run: .*n1' "$work/err" ||
		fail "no message for the second n1: $(cat "$work/err")"
	kill -0 "$first" || fail "the first n1 ended"
	# A name that is not running.
	run "$RUN" --join nothing -- true
	expect_rc 1
	grep -q '^media_process_run: .*nothing' "$work/err" ||
		fail "no message for joining nothing: $(cat "$work/err")"
	run "$SIM" --join nothing -c dmesg
	expect_rc 1
	grep -q 'nothing' "$work/err" || fail "no message from the simulator: $(cat "$work/err")"
	# Private to the user: the folder of the names in XDG_RUNTIME_DIR.
	find "$XDG_RUNTIME_DIR" -mindepth 1 -maxdepth 1 >"$work/dirs"
	[ -s "$work/dirs" ] || fail "nothing for the names in $XDG_RUNTIME_DIR"
	while read -r d; do
		[ -d "$d" ] && [ "$(stat -c %a:%u "$d")" = "700:$(id -u)" ] ||
			fail "$d: $(stat -c '%F %a, user %u' "$d")"
	done <"$work/dirs"
	# A machine that died leaves its name to the next.
	kill -KILL "$first"
	wait "$first" 2>/dev/null
	serve n1
	kill -0 "$served" || fail "n1 was not taken over: $(cat "$served_out")"
	run "$RUN" --join n1 -- test -c /dev/media_process
	expect_rc 0
	# Without XDG_RUNTIME_DIR the names are somewhere private all the same.
	name="t$$"
	env -u XDG_RUNTIME_DIR setsid "$RUN" --name "$name" >"$work/serve.plain" 2>&1 </dev/null &
	plain=$!
	servers="$servers $plain"
	tries=0
	while [ ! -s "$work/serve.plain" ] && [ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	env -u XDG_RUNTIME_DIR timeout 20 "$RUN" --join "$name" -- test -c /dev/media_process ||
		fail "no join of $name without XDG_RUNTIME_DIR: $(cat "$work/serve.plain")"
	kill -TERM "$plain"
	ended "$plain" 2
	expect_rc 0
	;;
serve_signals)
	# SIGINT or SIGTERM: the machine ends, status 0, within a second.
	for sig in INT TERM; do
		serve "s$sig"
		kill -"$sig" "$served"
		ended "$served" 1
		[ "$rc" -eq 0 ] || fail "after SIG$sig: status $rc, want 0 within a second"
		run "$RUN" --join "s$sig" -- true
		expect_rc 1
	done
	;;
machine_killed)
	# The machine ends under a program that holds its files: EIO, never
	# a hang, and the launcher says so with a status that is not 0.
	serve k1
	timeout -k 5 30 "$RUN" --join k1 -- "$SHARING" machine_gone "$work" \
		>"$work/out" 2>"$work/err" &
	client=$!
	tries=0
	while [ ! -e "$work/ready" ] && [ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	[ -e "$work/ready" ] || fail "the client never got ready: $(cat "$work/err")"
	# The machine's whole session: whatever processes it is made of.
	kill -s KILL -- "-$served"
	touch "$work/go"
	wait $client
	rc=$?
	[ "$rc" -ne 124 ] || fail "the client hung after the machine went"
	[ "$rc" -ne 0 ] || fail "the launcher exited 0 after its machine went"
	grep -q FAIL "$work/err" && fail "the client's checks: $(cat "$work/err")"
	grep -q '^media_process_run: ' "$work/err" ||
		fail "the launcher did not say the machine went: $(cat "$work/err")"
	;;
machine_stopped)
	# A stopped machine (Ctrl-Z where it serves): a join and a program's
	# first open are refused in bounded time with a message; a call
	# already made waits, and is answered once the machine goes on.
	need_python
	serve st1
	timeout -k 5 50 "$CLEAN" "$RUN" --join st1 -- "$PYTHON" -c '
import fcntl, os, struct, sys, time
fd = os.open("/dev/media_process", os.O_RDWR)
open(sys.argv[1] + "/ready", "w").close()
while not os.path.exists(sys.argv[1] + "/go"):
    time.sleep(0.02)
fcntl.ioctl(fd, 0xC0044D00, bytearray(struct.pack("=II", 0x100, 0x100)))
print("answered")' "$work" >"$work/held" 2>&1 &
	held=$!
	timeout -k 5 50 "$CLEAN" "$RUN" --join st1 -- sh -c "
		while [ ! -e '$work/go' ]; do sleep 0.02; done
		cat /proc/driver/media_process" >"$work/late" 2>&1 &
	late=$!
	tries=0
	while [ ! -e "$work/ready" ] && [ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	kill -STOP "$served"
	# The stop reaches each of the machine's threads in its own time:
	# the call is made only once every one has stopped.
	tries=0
	while grep -qv '^[^)]*) T' /proc/"$served"/task/*/stat 2>/dev/null &&
		[ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	touch "$work/go"
	before=$(date +%s)
	run "$RUN" --join st1 -- true
	took=$(($(date +%s) - before))
	expect_rc 1
	grep -q '^media_process_run: the machine st1 does not answer in 5 s: is it stopped' \
		"$work/err" || fail "joining a stopped machine: $(cat "$work/err")"
	[ "$took" -le 10 ] || fail "joining a stopped machine took ${took}s"
	wait "$late"
	rc=$?
	[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] ||
		fail "cat of a stopped machine's file: status $rc: $(cat "$work/late")"
	grep -q '^media_process: the machine at .*/st1 does not answer' "$work/late" ||
		fail "no message from a stopped machine's program: $(cat "$work/late")"
	kill -0 "$held" 2>/dev/null || fail "the call made before the stop did not wait"
	kill -CONT "$served"
	wait "$held"
	rc=$?
	expect_rc 0
	echo answered >"$work/want"
	same "$work/held" "$work/want" "the waiting call's end and the expected"
	;;
group_signals)
	# SIGTERM from timeout, to the launcher's process group, to the
	# launcher alone, and to a joined program's group: PROGRAM's handler
	# runs once, and its cleanup still reaches the machine.
	need_python
	cat >"$work/handler.py" <<-'EOF'
		import fcntl, os, signal, struct, sys, time
		got = []
		signal.signal(signal.SIGTERM, lambda s, f: got.append(s))
		open(sys.argv[1], "w").close()
		deadline = time.time() + 15
		while not got and time.time() < deadline:
		    time.sleep(0.01)
		time.sleep(0.5)  # a second delivery comes by now
		fd = os.open("/dev/media_process", os.O_RDWR)
		fcntl.ioctl(fd, 0xC0044D00, bytearray(struct.pack("=II", 0x100, 0x100)))
		print(len(got), "cleanup ok")
	EOF
	echo "1 cleanup ok" >"$work/want"
	run timeout --preserve-status -s TERM 3 "$CLEAN" "$RUN" "$PYTHON" \
		"$work/handler.py" "$work/ready.timeout"
	expect_rc 0
	same "$work/out" "$work/want" "timeout: the handler's count and cleanup"
	serve g1
	for how in group pid join_group; do
		join=""
		[ "$how" = join_group ] && join="--join g1 --"
		# shellcheck disable=SC2086
		setsid "$CLEAN" "$RUN" $join "$PYTHON" "$work/handler.py" \
			"$work/ready.$how" >"$work/out" 2>"$work/err" &
		launcher=$!
		tries=0
		while [ ! -e "$work/ready.$how" ] && [ $tries -lt 200 ]; do
			sleep 0.05
			tries=$((tries + 1))
		done
		case $how in
		pid) kill -s TERM "$launcher" ;;
		*) kill -s TERM -- "-$launcher" ;;
		esac
		ended "$launcher" 20
		expect_rc 0
		same "$work/out" "$work/want" "$how: the handler's count and cleanup"
	done
	# SIGKILL cannot be passed on: the machine takes PROGRAM's group
	# with the launcher, instead of leaving it to run without a machine.
	setsid "$CLEAN" "$RUN" sh -c 'sleep 30 & echo "$$ $!" >"$1/killed.tmp"
		mv "$1/killed.tmp" "$1/killed"; wait' sh "$work" &
	launcher=$!
	tries=0
	while [ ! -e "$work/killed" ] && [ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	kill -s KILL "$launcher"
	wait "$launcher" 2>/dev/null
	for p in $(cat "$work/killed"); do
		tries=0
		while kill -0 "$p" 2>/dev/null && [ $tries -lt 100 ]; do
			sleep 0.05
			tries=$((tries + 1))
		done
		if kill -0 "$p" 2>/dev/null; then
			fail "$(ps -o args= -p "$p") outlived its launcher's SIGKILL"
			kill -KILL "$p"
		fi
	done
	;;
terminal_keys)
	# Ctrl-Z, fg and Ctrl-C at an interactive shell: PROGRAM stops with
	# the launcher (the machine serves on), goes on at fg, and handles
	# Ctrl-C once.
	need_python
	run "$PYTHON" "$HERE/terminal_keys.py" "$RUN" "$PYTHON" "$work"
	[ -x /bin/bash ] || skip "no /bin/bash"
	printf '%s\n' "ready True" "launcher stopped True" \
		"program stopped, machine serving True" "launcher going on True" \
		"done True" "launcher ended True" "1 cleanup ok" "pager True" \
		"HARDWARE VERSION : KX5300" >"$work/want"
	same "$work/out" "$work/want" "what the terminal saw and the expected"
	;;
name_rule)
	# The manual's rule: '.' and '-' are not first.
	for bad in -x .x "" "a b" "a/b" x/../y \
		"$(printf '%065d' 0)"; do
		for how in "--name" "--join"; do
			run "$RUN" "$how" "$bad" -- true
			expect_rc 2
			grep -q "^media_process_run: .*NAME" "$work/err" ||
				fail "$how '$bad': $(cat "$work/err")"
		done
		run "$RUN" "--name=$bad" -- true
		expect_rc 2
	done
	run "$SIM" --join -x -c dmesg
	[ "$rc" -ne 0 ] || fail "the simulator joined the name -x"
	for good in x-1 a.b_c "$(printf '%040d' 0)"; do
		run "$RUN" --name "$good" -- true
		expect_rc 0
	done
	;;
leftovers)
	# What machines killed with SIGKILL left (an unnamed run's table, a
	# named one's socket, a pipe file) goes when the next one starts; a
	# machine that runs keeps its own.
	serve alive
	machines="$XDG_RUNTIME_DIR/media_process"
	# Both running before either is killed: each start sweeps.
	killed=""
	timeout -k 5 30 "$RUN" sleep 20 &
	first=$!
	timeout -k 5 30 "$RUN" --name dead sleep 20 &
	second=$!
	for victim in $first $second; do
		tries=0
		launcher=""
		while [ $tries -lt 200 ]; do
			launcher=$(pgrep -P "$victim" -f media_process_run)
			[ -n "$launcher" ] && [ "$(pgrep -c -P "$launcher")" -ge 2 ] && break
			sleep 0.05
			tries=$((tries + 1))
		done
		# The machine and the launcher at once: nobody to clean up.
		killed="$killed $(pgrep -P "$launcher") $launcher"
		# shellcheck disable=SC2086
		kill -KILL $killed
	done
	wait "$first" "$second" 2>/dev/null
	# Gone, their descriptors (the locks) closed.
	for p in $killed; do
		tries=0
		while kill -0 "$p" 2>/dev/null && [ $tries -lt 200 ]; do
			sleep 0.05
			tries=$((tries + 1))
		done
	done
	for d in "$machines"/run-* "$machines/dead"; do
		[ -e "$d/table" ] || fail "no leftovers to clean in $d: $(ls -la "$machines")"
		mkfifo "$d/pipe.7"
	done
	run "$RUN" true
	expect_rc 0
	ls "$machines" >"$work/left"
	echo alive >"$work/want"
	same "$work/left" "$work/want" "what is left of the machines and the one running"
	run "$RUN" --join alive -- test -c /dev/media_process
	expect_rc 0
	;;
shared_tmp)
	# Another user made the user's folder in the shared /tmp first: the
	# machines live in a folder of the user's own beside it, and the
	# launcher says where; the simulator finds it too.
	[ "$(id -u)" -eq 0 ] || skip "a folder of another user takes root to make"
	mkdir -m 1777 "$work/tmp"
	taken="$work/tmp/media_process-$(id -u)"
	mkdir -m 777 "$taken" && chown 65534 "$taken"
	ln -s / "$taken.1" && chown -h 65534 "$taken.1"
	(
		unset XDG_RUNTIME_DIR
		export TMPDIR="$work/tmp"
		run "$RUN" sh -c 'sed -n 2p /proc/driver/media_process'
		expect_rc 0
		echo "HARDWARE VERSION : KX5300" >"$work/want"
		same "$work/out" "$work/want" "a run beside a folder another user took"
		grep -qx "media_process_run: $taken belongs to user 65534: the machines are in $taken.2" \
			"$work/err" || fail "where the machines are: $(cat "$work/err")"
		serve sh1
		run "$RUN" --join sh1 -- test -c /dev/media_process
		expect_rc 0
		run "$SIM" --join sh1 -q -c dmesg
		expect_rc 0
		[ "$(stat -c %a:%u "$taken.2")" = "700:0" ] ||
			fail "$taken.2: $(stat -c '%a, user %u' "$taken.2")"
		[ -z "$(ls -A "$taken")" ] || fail "something made in $taken: $(ls -A "$taken")"
		# The subshell's machine: the cleanup sees only the test's own.
		kill -KILL "$served" 2>/dev/null
		exit $status
	) || status=1
	;;
other_users_machine)
	# A machine of another user, named to a process in its environment:
	# the process does not join it, and says why.
	[ "$(id -u)" -eq 0 ] || skip "a machine of another user takes root to run"
	command -v setpriv >/dev/null || skip "no setpriv"
	chmod 755 "$work"
	mkdir -m 700 "$work/nobody" && chown 65534:65534 "$work/nobody"
	XDG_RUNTIME_DIR="$work/nobody" setsid setpriv --reuid=65534 --regid=65534 \
		--clear-groups "$RUN" --name theirs >"$work/theirs" 2>&1 </dev/null &
	servers="$servers $!"
	tries=0
	while [ ! -s "$work/theirs" ] && [ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	grep -q -- '--join theirs' "$work/theirs" || skip "the other user's machine did not start: $(cat "$work/theirs")"
	library=$(dirname "$RUN")/libmedia_process_preload.so
	run env MEDIA_PROCESS_MACHINE="$work/nobody/media_process/theirs" \
		LD_PRELOAD="$library" cat /proc/driver/media_process
	[ "$rc" -ne 0 ] || fail "a process joined another user's machine"
	grep -q "^media_process: the machine at .*/theirs is another user's: not joined" \
		"$work/err" || fail "no message: $(cat "$work/err")"
	;;
parallel)
	run "$RUN" --log "$work/log" "$SHARING" parallel
	expect_rc 0
	grep -q 'log lines lost' "$work/log" ||
		[ "$(log_lines 'open success')" -eq "$(log_lines 'release success')" ] ||
		fail "$(log_lines 'open success') opens, $(log_lines 'release success') releases"
	;;
load|load_minute)
	# 64 clients doing whole sessions against one machine: no session
	# fails, and every open is released once the load ends.
	seconds=8
	if [ "$case" = load_minute ]; then
		[ -n "${MEDIA_LONG:-}" ] ||
			skip "the minute of load runs with MEDIA_LONG=1"
		seconds=60
		limit=120
	fi
	serve mload --log "$work/log"
	run "$RUN" --join mload "$SHARING" load 64 "$seconds"
	expect_rc 0
	# Every file released: the machine's reset runs only when no
	# program holds one (the last releases may still be on their way).
	tries=0
	while :; do
		run "$SIM" --join mload -q -c reset
		[ "$rc" -eq 0 ] || [ $tries -ge 100 ] && break
		sleep 0.05
		tries=$((tries + 1))
	done
	expect_rc 0
	# The log keeps its newest lines, and a file that falls behind loses
	# lines, saying so: the counts agree only where none was lost.
	if ! grep -q 'log lines lost' "$work/log"; then
		[ "$(log_lines 'open success')" -eq "$(log_lines 'release success')" ] ||
			fail "$(log_lines 'open success') opens, $(log_lines 'release success') releases"
	fi
	;;
soak|soak_long)
	# Eight clients doing whole sessions against one machine for a
	# minute (ten with MEDIA_LONG=1 in the long form): the machine's
	# memory, threads and descriptors stay where they were and its rate
	# holds (load_client says how).
	seconds=60
	if [ "$case" = soak_long ]; then
		[ -n "${MEDIA_LONG:-}" ] ||
			skip "the ten minutes of soak run with MEDIA_LONG=1"
		seconds=600
	fi
	limit=$((seconds + 90))
	serve soak
	run "$RUN" --join soak "$LOAD" soak 8 "$seconds" "$served"
	cat "$work/out"
	expect_rc 0
	;;
connection_memory)
	# What a connection costs a fresh machine, idle and busy: fewer
	# connections than the machine has threads to serve at once, as
	# many, and more.
	for n in 16 64 128; do
		serve "conn$n"
		run "$RUN" --join "conn$n" "$LOAD" connections "$n" "$served"
		cat "$work/out"
		expect_rc 0
		kill -TERM "$served"
		ended "$served" 10
	done
	;;
stalled_seek)
	# A process stopped in the middle of a seek holds up no one else's
	# files: the device's opens and closes of another process are
	# released while it waits.
	serve st --log "$work/log"
	"$STALLED" st "$work/ready" 2>"$work/stalled_err" &
	stalled=$!
	servers="$servers $stalled"
	tries=0
	while [ ! -e "$work/ready" ] && [ $tries -lt 200 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	[ -e "$work/ready" ] || fail "the stalled client never got ready: $(cat "$work/stalled_err")"
	run "$RUN" --join st -- sh -c 'for i in 1 2 3 4 5; do
		exec 3<>/dev/media_process; exec 3>&-; done'
	expect_rc 0
	tries=0
	while [ "$(log_lines 'release success')" -lt 5 ] && [ $tries -lt 100 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	[ "$(log_lines 'release success')" -eq 5 ] ||
		fail "$(log_lines 'release success') of 5 releases while a seek waits"
	;;
sleeping_line)
	# A joined simulator's sleep leaves the device to the programs: an
	# open of it meanwhile does not wait for the sleep to end.
	serve sl
	"$SIM" --join sl -q -c "sleep 4000" >"$work/sleep_out" 2>&1 &
	sleeper=$!
	servers="$servers $sleeper"
	sleep 0.5
	start=$(date +%s%N)
	run "$RUN" --join sl -- "$SHARING" bind
	expect_rc 0
	took=$((($(date +%s%N) - start) / 1000000))
	[ "$took" -lt 2000 ] || fail "a bind took $took ms beside a joined sleep"
	wait "$sleeper" || fail "the sleep: $(cat "$work/sleep_out")"
	grep -q 'slept 4000 ms' "$work/sleep_out" ||
		fail "the sleep's output: $(cat "$work/sleep_out")"
	;;
oops_in_call)
	# A driver's oops in a program's call ends that program as the
	# kernel ends the task (killed by SIGSEGV, no core), names it, and
	# the machine serves on, tainted.  The driver loads after the open,
	# which clears the channels, and takes encoder channel 1.
	[ -n "$OOPS_MODULE" ] || skip "the suite's driver modules are not built"
	printf 'register vpu0 64x64\nrmmod oops_bind\ninsmod %s\n' "$OOPS_MODULE" >"$work/oops.sim"
	run "$RUN" --log "$work/log" --on-open "$work/oops.sim" sh -c '
		"$0" bind /dev/media_process 0x100 0x101; echo "oopsed $?"
		head -c 3 /proc/driver/media_process; echo " after $?"
		"$0" bind /dev/media_process 0x100 0x101; echo "again $?"
		"$0" oops_thread 0x100 0x101 >/dev/null; echo "thread $?"
		' "$SHARING"
	expect_rc 0
	printf 'oopsed 139\n--- after 0\nagain 139\nthread 0\n' >"$work/want"
	same "$work/out" "$work/want" "the programs that oopsed and the one between"
	grep -q 'Internal error: Oops: 817 \[#1\]' "$work/log" ||
		fail "no first oops in the log: $(cat "$work/log")"
	grep -q 'Internal error: Oops: 817 \[#2\]' "$work/log" ||
		fail "no second oops in the log: $(cat "$work/log")"
	grep -q 'Internal error: Oops: 817 \[#3\]' "$work/log" ||
		fail "no third oops (the thread's) in the log: $(cat "$work/log")"
	grep -q 'CPU: 0    Not tainted' "$work/log" &&
		grep -q 'CPU: 0    Tainted: G      D' "$work/log" ||
		fail "the taint is not reported: $(cat "$work/log")"
	[ "$(grep -c 'Process media_preload_s (pid: [0-9]*)' "$work/log")" -eq 3 ] ||
		fail "the oops does not name the program: $(cat "$work/log")"
	;;
oops_in_open)
	# A driver's open that oopses ends the program that opened (killed
	# by SIGSEGV, no core) and names it; the machine serves on, tainted,
	# and the same open oopses again in the next program.  A program
	# with more threads loses only the one that opened.
	[ -n "$OOPS_FILE" ] || skip "the suite's driver modules are not built"
	run "$RUN" --log "$work/log" --insmod "$OOPS_FILE" sh -c '
		sh -c "exec 3</dev/oops_open; echo opened"; echo "oopsed $?"
		head -c 3 /proc/driver/media_process; echo " after $?"
		sh -c "exec 3<>/dev/oops_open; echo opened"; echo "again $?"
		exec 3<>/dev/media_process; echo "device $?"
		'
	expect_rc 0
	printf 'oopsed 139\n--- after 0\nagain 139\ndevice 0\n' >"$work/want"
	same "$work/out" "$work/want" "the programs that oopsed and those between"
	grep -q 'PC is at oops_file_open_oopses+0x' "$work/log" ||
		fail "the oops does not name the open: $(cat "$work/log")"
	[ "$(grep -c 'Process sh (pid: [0-9]*)' "$work/log")" -eq 2 ] ||
		fail "the oops does not name the program: $(cat "$work/log")"
	grep -q 'CPU: 0    Not tainted' "$work/log" &&
		grep -q 'CPU: 0    Tainted: G      D' "$work/log" ||
		fail "the taint is not reported: $(cat "$work/log")"
	;;
oops_in_release)
	# A driver's release that oopses ends the program that opened the
	# file, if it still runs, as the kernel ends the one whose close
	# was the last; the machine serves on, tainted.  The program waits
	# after its close to be ended (the machine learns of the close after
	# it returned).
	[ -n "$OOPS_FILE" ] || skip "the suite's driver modules are not built"
	run "$RUN" --log "$work/log" --insmod "$OOPS_FILE" sh -c '
		sh -c "exec 3</dev/oops_release; exec 3<&-; exec sleep 15"
		echo "closed $?"
		head -c 3 /proc/driver/media_process; echo " after $?"
		sh -c "exec 3</dev/oops_release; exec 3<&-; exec sleep 15"
		echo "again $?"
		'
	expect_rc 0
	printf 'closed 139\n--- after 0\nagain 139\n' >"$work/want"
	same "$work/out" "$work/want" "the programs whose release oopsed"
	grep -q 'PC is at oops_file_release_oopses+0x' "$work/log" ||
		fail "the oops does not name the release: $(cat "$work/log")"
	[ "$(grep -c 'Process sh (pid: [0-9]*)' "$work/log")" -eq 2 ] ||
		fail "the oops does not name the program: $(cat "$work/log")"
	grep -q 'CPU: 0    Tainted: G      D' "$work/log" ||
		fail "the taint is not reported: $(cat "$work/log")"
	;;
killed_mid_call)
	run "$RUN" --log "$work/log" "$SHARING" killed "$work/log"
	expect_rc 0
	;;

# ---- The calls at their limits -----------------------------------------------
limits_*)
	what=${case#limits_}
	limit=60
	case $what in
	many_*)
		# The machine starts with the limit a login shell often has;
		# the program raises its own.
		run sh -c 'ulimit -Sn 1024 && exec "$@"' sh \
			"$RUN" --log "$work/log" "$LIMITS" "$what"
		;;
	*) run "$RUN" --log "$work/log" "$LIMITS" "$what" ;;
	esac
	[ "$rc" -eq 77 ] && skip "$(cat "$work/out")"
	expect_rc 0
	case $what in
	access_modes)
		# The one write that reached the module, and nothing of the
		# stream over the read-only descriptor.
		[ "$(log_lines 'your parameter string is too long')" -eq 1 ] ||
			fail "not one too-long line: $(cat "$work/log")"
		;;
	o_path)
		# Only the descriptor opened for reading and writing ran the
		# module's open.
		[ "$(log_lines 'media_process open success.')" -eq 1 ] ||
			fail "O_PATH ran the module's open: $(cat "$work/log")"
		;;
	esac
	;;
log_slow_file)
	# A --log pipe that nobody reads: the program's opens and closes go
	# on at full speed while the log file waits, and when it is read at
	# last it says how many lines the log's ring dropped meanwhile.
	opens=3000
	mkfifo "$work/fifo"
	# The reader takes the pipe when the machine opens it, then reads
	# nothing until the program is done (or 30 s have gone).
	sh -c 'n=0
		while [ ! -e "$1" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
		exec cat' sh "$work/done" <"$work/fifo" >"$work/log" &
	reader=$!
	timeout -k 5 "$limit" "$RUN" --log "$work/fifo" sh -c '
		i=0
		while [ $i -lt "$1" ]; do
			: </dev/media_process || exit 1
			i=$((i + 1))
		done
		: >"$2"' sh "$opens" "$work/done" >"$work/out" 2>"$work/err" &
	launcher=$!
	n=0
	while [ ! -e "$work/done" ] && [ $n -lt 300 ]; do
		sleep 0.1
		n=$((n + 1))
	done
	[ -e "$work/done" ] ||
		fail "$opens opens not done in 30 s while the log file was not read"
	wait "$launcher"
	rc=$?
	expect_rc 0
	wait "$reader"
	# Each time the file fell behind, a line says how many it lost.
	lost=$(sed -n -E 's/^\(([0-9]+) log lines lost: .*\)$/\1/p' "$work/log" |
		awk '{ n += $1 } END { print n + 0 }')
	stamped=$(grep -c '^\[ *[0-9]*\.[0-9]\{6\}\] ' "$work/log")
	[ "$lost" -gt 0 ] ||
		fail "no count of lines lost: $(head -n 3 "$work/log")"
	# The shell may open the device more than once a round: at least a
	# load and an open and a release each.
	[ $((lost + stamped)) -ge $((1 + 2 * opens)) ] ||
		fail "$lost lost and $stamped written, of $((1 + 2 * opens)) at least"
	tail -n 1 "$work/log" | grep -q 'kx_media_release [0-9]*: media process release success' ||
		fail "the file does not end with the last release: $(tail -n 1 "$work/log")"
	;;
log_after_close_range)
	run "$RUN" --log "$work/log" "$LIMITS" log_after_close_range "$work/mine"
	expect_rc 0
	printf 'mine\n' >"$work/want"
	same "$work/mine" "$work/want" "the program's own file and what it wrote"
	for line in 'debug:  kx_media_open [0-9]*: media_process open success.' \
		'debug:  check_bind_legality [0-9]*: SRC:\[w 1280\]\[h 720\] DST:\[w 640\]\[h 480\]' \
		'err: *media_write_proc [0-9]*: media: your parameter string is too long!' \
		'debug:  kx_media_release [0-9]*: media process release success!!!'; do
		grep -q "^\[ *[0-9]*\.[0-9]\{6\}\] $line\$" "$work/log" ||
			fail "no '$line' in the log: $(cat "$work/log")"
	done
	;;
setup_unreadable)
	# A script that cannot be read is an error, PROGRAM never runs.
	run "$RUN" --setup /proc/self/mem -- sh -c 'echo ran'
	[ "$rc" -ne 0 ] || fail "--setup /proc/self/mem: status 0"
	[ -s "$work/out" ] && fail "PROGRAM ran: $(cat "$work/out")"
	grep -q '^media_process_run: .*/proc/self/mem' "$work/err" ||
		fail "no message: $(cat "$work/err")"
	;;
own_preload)
	# The program's own LD_PRELOAD is kept, for it and its children.
	printf 'int media_test_own_library = 1;\n' >"$work/mine.c"
	"$CC" -shared -fPIC -o "$work/libmine.so" "$work/mine.c" ||
		fail "the library does not build"
	run env LD_PRELOAD="$work/libmine.so" "$RUN" sh -c '
		grep -q libmine.so /proc/self/maps && echo grep
		sh -c "grep -q libmine.so /proc/self/maps && echo grandchild"
		sed -n 2p /proc/driver/media_process'
	expect_rc 0
	printf '%s\n' grep grandchild "HARDWARE VERSION : KX5300" >"$work/want"
	same "$work/out" "$work/want" "what the programs saw and the expected"
	;;
constructors)
	# Opens of a node before main: from the constructor of a library the
	# program links, and from a preload of the user's, whose wrapper of
	# open then sees the program's opens of nodes and passes them on.
	cat >"$work/reads.h" <<-'EOF'
	#include <fcntl.h>
	#include <stdio.h>
	#include <unistd.h>
	static void second_line(const char *who)
	{
		char buf[4096];
		int fd = open("/proc/driver/media_process", O_RDONLY);
		ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof(buf) - 1);
		if (n < 0) {
			printf("%s: failed\n", who);
			return;
		}
		buf[n] = 0;
		char *line = buf;
		while (*line && *line++ != '\n')
			;
		line[strcspn(line, "\n")] = 0;
		printf("%s: %s\n", who, line);
		fflush(stdout);
		close(fd);
	}
	EOF
	cat >"$work/linked.c" <<-'EOF'
	#include <string.h>
	#include "reads.h"
	__attribute__((constructor)) static void at_load(void)
	{
		second_line("linked");
	}
	EOF
	cat >"$work/shim.c" <<-'EOF'
	#define _GNU_SOURCE
	#include <dlfcn.h>
	#include <stdarg.h>
	#include <string.h>
	#include "reads.h"
	int open(const char *path, int flags, ...)
	{
		va_list ap;
		va_start(ap, flags);
		int mode = va_arg(ap, int);
		va_end(ap);
		if (!strncmp(path, "/proc/driver/", 13))
			fprintf(stderr, "shim saw %s\n", path);
		int (*next)(const char *, int, ...) =
			(int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
		return next(path, flags, mode);
	}
	extern char *program_invocation_short_name;
	__attribute__((constructor)) static void at_load(void)
	{
		/* Not in the launcher, which runs with it too. */
		if (!strcmp(program_invocation_short_name, "main"))
			second_line("shim");
	}
	EOF
	cat >"$work/main.c" <<-'EOF'
	#include <string.h>
	#include "reads.h"
	int main(void)
	{
		second_line("main");
		return 0;
	}
	EOF
	"$CC" -shared -fPIC -O0 -o "$work/liblinked.so" "$work/linked.c" &&
		"$CC" -shared -fPIC -O0 -o "$work/libshim.so" "$work/shim.c" -ldl &&
		"$CC" -O0 -o "$work/main" "$work/main.c" -Wl,--no-as-needed \
			-L"$work" -llinked \
			-Wl,-rpath,"$work" || fail "the programs do not build"
	line=$(sim_dump | sed -n 2p)
	run "$CLEAN" env LD_PRELOAD="$work/libshim.so" "$RUN" "$work/main"
	expect_rc 0
	# Constructors run the linked library's first, then the preload's.
	printf '%s\n' "linked: $line" "shim: $line" "main: $line" >"$work/want"
	same "$work/out" "$work/want" "what each constructor and main read"
	printf 'shim saw /proc/driver/media_process\n%.0s' 1 2 3 >"$work/want"
	same "$work/err" "$work/want" "the opens the shim saw"
	;;
asan_client)
	# A client built with the compiler's address sanitizer, as its
	# programmer runs it: no option of the sanitizer's given.
	"$CC" -fsanitize=address -g -I"$HERE/../../../include" \
		-o "$work/asan_client" "$HERE/tool_client.c" ||
		skip "$CC cannot build with the address sanitizer"
	run "$CLEAN" "$RUN" "$work/asan_client"
	expect_rc 0
	quiet_err "the sanitized client"
	printf '%s\n' "version 26" "bound to 0x100" \
		"status lines $(sim_dump | wc -l)" >"$work/want"
	same "$work/out" "$work/want" "what the sanitized client got"
	;;
valgrind_client)
	# A correct client under valgrind's memcheck, as its programmer runs
	# it: the records the module filled are written, and no descriptor
	# of the machine's is left open at its exit.
	command -v valgrind >/dev/null || skip "valgrind is not installed"
	# DWARF 4: the version every valgrind reads.
	"$CC" -gdwarf-4 -O0 -I"$HERE/../../../include" -o "$work/tool_client" \
		"$HERE/tool_client.c" || fail "the client does not build"
	limit=50
	run "$CLEAN" "$RUN" valgrind --error-exitcode=9 --track-fds=yes \
		--log-file="$work/valgrind" "$work/tool_client"
	expect_rc 0
	printf '%s\n' "version 26" "bound to 0x100" \
		"status lines $(sim_dump | wc -l)" >"$work/want"
	same "$work/out" "$work/want" "what the client got under valgrind"
	grep -q "ERROR SUMMARY: 0 errors" "$work/valgrind" ||
		fail "memcheck found errors: $(cat "$work/valgrind")"
	# Its own log aside, which valgrind holds open.
	grep -q "FILE DESCRIPTORS: 4 open (3 std) at exit" "$work/valgrind" &&
		grep -q "Open file descriptor [0-9]*: $work/valgrind\$" \
			"$work/valgrind" ||
		fail "descriptors left open: $(cat "$work/valgrind")"
	;;
foreign_programs)
	# Programs the library cannot be loaded into: another word size,
	# another processor.  Without the filter the launcher warns as for a
	# static program.
	need_python
	"$PYTHON" - "$work" <<-'EOF'
		import struct, sys
		def program(path, cls, machine):
		    if cls == 1:
		        head = struct.pack("<16sHHIIIIIHHHHHH", b"\x7fELF\x01\x01\x01",
		                           2, machine, 1, 0, 52, 0, 0, 52, 32, 1, 0, 0, 0)
		        ph = struct.pack("<8I", 3, 0, 0, 0, 0, 0, 4, 1)
		    else:
		        head = struct.pack("<16sHHIQQQIHHHHHH", b"\x7fELF\x02\x01\x01",
		                           2, machine, 1, 0, 64, 0, 0, 64, 56, 1, 0, 0, 0)
		        ph = struct.pack("<IIQQQQQQ", 3, 4, 0, 0, 0, 0, 0, 1)
		    with open(path, "wb") as f:
		        f.write(head + ph)
		program(sys.argv[1] + "/prog32", 1, 3)
		program(sys.argv[1] + "/prog64", 2, 62)
		program(sys.argv[1] + "/progcpu", 2 if struct.calcsize("P") == 8 else 1, 0x5a5a)
	EOF
	chmod +x "$work/prog32" "$work/prog64" "$work/progcpu"
	if [ "$("$PYTHON" -c 'import struct; print(struct.calcsize("P"))')" -eq 8 ]; then
		rows="prog32:is a 32-bit program"
	else
		rows="prog64:is a 64-bit program"
	fi
	rows="$rows
progcpu:is built for another processor"
	echo "$rows" >"$work/rows"
	while IFS=: read -r prog why; do
		run "$RUN" --backend preload "$work/$prog"
		grep -qx "media_process_run: warning: $work/$prog $why: its calls do not reach the module" \
			"$work/err" || fail "$prog: $(cat "$work/err")"
	done <"$work/rows"
	run "$RUN" "$CLIENT"
	grep -q warning "$work/err" && fail "a warning for a program of the library's kind: $(cat "$work/err")"
	;;
env_cleared)
	# A program started with an environment that no longer names the
	# machine runs outside it, and is told so; one that keeps it is not.
	warning=': its calls do not reach the module$'
	run "$RUN" sh -c 'env -i /bin/cat /proc/driver/media_process'
	[ "$rc" -ne 0 ] || fail "env -i cat reached the module"
	grep -q "^media_process: warning: /bin/cat is started without the machine in its environment$warning" \
		"$work/err" || fail "env -i: $(cat "$work/err")"
	run "$RUN" sh -c 'env -u MEDIA_PROCESS_MACHINE sh -c true'
	grep -q "^media_process: warning: sh is started without the machine" \
		"$work/err" || fail "env -u: $(cat "$work/err")"
	run "$RUN" sh -c 'env sed -n 2p /proc/driver/media_process'
	expect_rc 0
	quiet_err "env with the environment kept"
	if [ -n "$PYTHON" ]; then
		run "$RUN" "$PYTHON" -c '
import subprocess
subprocess.run(["/bin/true"], env={})
subprocess.run(["/bin/true"])'
		expect_rc 0
		[ "$(grep -c "warning: /bin/true is started without" "$work/err")" -eq 1 ] ||
			fail "python's subprocess: $(cat "$work/err")"
	fi
	;;
setuid_warning)
	# A set-user-id program is not redirected, and the launcher says so.
	[ "$(id -u)" -eq 0 ] || skip "a set-user-id program of another user takes root to make"
	cp "$CLIENT" "$work/suid_client"
	chown 65534 "$work/suid_client" && chmod 4755 "$work/suid_client" ||
		skip "cannot make a set-user-id program here"
	run "$RUN" "$work/suid_client"
	grep -q '^media_process_run: warning: .*suid_client is set-user-id: its calls do not reach the module$' \
		"$work/err" || fail "no warning: $(cat "$work/err")"
	;;

# ---- From a clean descriptor table ----------------------------------------------
kernel_lists)
	# The machine's /proc/interrupts and /proc/iomem take the
	# workstation's place, as its status file does: a program reads the
	# machine's lines and ranges, not the host's.
	printf '%s\n' 'device chip mem=0x30000000+0x1000 irq=45' \
		'irq raise 45' 'irq lower 45' >"$work/setup"
	run "$CLEAN" "$RUN" --setup "$work/setup" sh -c 'cat /proc/interrupts
		cat < /proc/iomem; test -f /proc/iomem && test -r /proc/interrupts &&
		echo readable'
	expect_rc 0
	printf '%s\n' '           CPU0       ' ' 45:          1      INTC' \
		'Err:          1' '30000000-30000fff : chip' readable >"$work/want"
	same "$work/out" "$work/want" "the machine's lists and the expected"
	if [ -n "$PYTHON" ]; then
		run "$CLEAN" "$RUN" "$PYTHON" -c '
import os
free = os.open("/dev/null", os.O_RDONLY)
os.close(free)
fd = os.open("/proc/interrupts", os.O_RDONLY)
print(fd - free, os.read(fd, 4096).decode().splitlines()[-1])'
		expect_rc 0
		echo "0 Err:          0" >"$work/want"
		same "$work/out" "$work/want" "python: the lowest free number, the machine's text"
	fi
	# A driver's handler and region, with its block's model given by the
	# setup script (the model calls the kit in the launcher's machine).
	chip="$BUILD/sim/modules"
	if [ -f "$chip/example_chip.ko" ]; then
		printf '%s\n' 'device example_chip mem=0xe0400000+0x1000 irq=50' \
			"model example_chip $chip/example_chip_model.so" \
			"insmod $chip/example_chip.ko" >"$work/setup"
		run "$CLEAN" "$RUN" --setup "$work/setup" cat /proc/interrupts /proc/iomem
		expect_rc 0
		printf '%s\n' '           CPU0       ' \
			' 50:          0      INTC  example_chip' 'Err:          0' \
			'e0400000-e0400fff : example_chip' \
			'  e0400000-e0400fff : example_chip' >"$work/want"
		same "$work/out" "$work/want" "the chip driver's line and region"
	fi
	;;
clean_shells)
	# As typed at a terminal, where nothing holds descriptor 3: every
	# number a shell names is its own, and opens take the lowest free.
	sim_dump >"$work/dump"
	sed -n 2p "$work/dump" >"$work/line"
	cat "$work/line" "$work/line" >"$work/two_lines"
	for sh in bash dash; do
		command -v "$sh" >/dev/null || continue
		run "$CLEAN" "$RUN" "$sh" -c 'exec 3</proc/driver/media_process; cat <&3'
		expect_rc 0
		same "$work/out" "$work/dump" "$sh: cat <&3 and the dump"
		run "$CLEAN" "$RUN" "$sh" -c 'exec 3</proc/driver/media_process
			exec 4</proc/driver/media_process; sed -n 2p <&3; sed -n 2p <&4'
		expect_rc 0
		same "$work/out" "$work/two_lines" "$sh: reads at 3 and 4 and the expected"
		run "$CLEAN" "$RUN" "$sh" -c 'exec 3<>/dev/media_process
			exec 4</proc/driver/media_process; exec 5<&3; exec 3>&-
			sed -n 2p <&4; exec 6</proc/driver/media_process; sed -n 2p <&6'
		expect_rc 0
		same "$work/out" "$work/two_lines" "$sh: a device at 3 moved to 5, then reads"
	done
	run "$CLEAN" "$RUN" cat /proc/driver/media_process /proc/driver/media_process
	expect_rc 0
	cat "$work/dump" "$work/dump" >"$work/want"
	same "$work/out" "$work/want" "cat of the status file twice and the dump twice"
	if [ -n "$PYTHON" ]; then
		run "$CLEAN" "$RUN" "$PYTHON" -c '
import os
free = os.open("/dev/null", os.O_RDONLY)
os.close(free)
st = os.open("/proc/driver/media_process", os.O_RDONLY)
dev = os.open("/dev/media_process", os.O_RDWR)
print(st - free, dev - free)'
		expect_rc 0
		echo "0 1" >"$work/want"
		same "$work/out" "$work/want" "python: the opens' numbers past the lowest free"
	fi
	;;
kernel_answers)
	# What programs ask of a node's file beyond its calls: its
	# filesystem, a watch, its link in /proc/PID/fd, its flags, poll,
	# epoll, tee, FIONREAD.  Against the kernel's own files' answers.
	need_python
	for what in fs_names watches fd_links waits; do
		run "$CLEAN" "$RUN" "$PYTHON" "$HERE/kernel_answers.py" "$what"
		expect_rc 0
		[ -s "$work/out" ] && fail "$what: $(cat "$work/out")"
	done
	;;
tail_follow)
	# tail -f of the status file watches it, as of a proc file: the
	# last lines, the whole file once more for the size of 0 it sees
	# shrink, then nothing until it is stopped.  Where it cannot watch
	# it polls, and prints the file again every pass.
	sim_dump >"$work/dump"
	lines=$(wc -l <"$work/dump")
	tail -n 10 "$work/dump" >"$work/want"
	cat "$work/dump" >>"$work/want"
	run "$CLEAN" "$RUN" timeout --preserve-status -s INT 3 tail -f /proc/driver/media_process
	expect_rc 130
	same "$work/out" "$work/want" "tail -f and the last lines, then the file once"
	truncated=$(grep -c "file truncated" "$work/err")
	[ "$truncated" -le 1 ] || fail "tail said 'file truncated' $truncated times"
	run "$CLEAN" "$RUN" stat -f -c %T /proc/driver/media_process /dev/media_process
	expect_rc 0
	stat -f -c %T /proc /dev >"$work/want"
	same "$work/out" "$work/want" "the nodes' filesystems and their folders'"
	[ "$lines" -gt 0 ] || fail "no status dump"
	;;
clean_daemon)
	# A daemon-style program closes, reuses and opens numbers around
	# the module's files.
	for what in lowest daemon closefrom dup2_over; do
		run "$CLEAN" "$RUN" "$DAEMON" "$what"
		expect_rc 0
		grep -q FAIL "$work/err" && fail "$what: $(cat "$work/err")"
	done
	;;

# ---- The installed launcher --------------------------------------------------
install_odd_path)
	# A folder whose path has a space and a colon, as LD_PRELOAD splits.
	prefix="$work/with space:and colon/usr"
	limit=120
	run cmake --install "$BUILD" --prefix "$prefix"
	expect_rc 0
	sim_dump >"$work/dump"
	run "$prefix/bin/media_process_run" sh -c 'cat /proc/driver/media_process'
	expect_rc 0
	same "$work/out" "$work/dump" "cat under the installed launcher and the dump"
	;;
install_layout)
	# The preload library is the launcher's own, in lib/media_process;
	# the pages and the programs name the project's version.
	prefix="$work/prefix"
	limit=120
	run cmake --install "$BUILD" --prefix "$prefix"
	expect_rc 0
	find "$prefix" -name 'libmedia_process_preload*' >"$work/found"
	[ "$(wc -l <"$work/found")" -eq 1 ] || fail "the library: $(cat "$work/found")"
	grep -q "^$prefix/lib[^/]*/media_process/libmedia_process_preload.so$" \
		"$work/found" || fail "the library is at $(cat "$work/found")"
	for page in "$prefix"/share/man/man1/*.1; do
		head -n 1 "$page" | grep -q "^\.TH [A-Z_]* 1 .*\"media_process $VERSION\"" ||
			fail "$page: $(head -n 1 "$page")"
	done
	for prog in "$prefix"/bin/*; do
		run "$prog" --help
		expect_rc 0
		grep -q "^usage: ${prog##*/} " "$work/out" ||
			fail "${prog##*/} --help: $(cat "$work/out" "$work/err")"
		run "$prog" --version
		expect_rc 0
		head -n 1 "$work/out" | grep -q "^${prog##*/} $VERSION\( \|$\)" ||
			fail "${prog##*/} --version: $(cat "$work/out" "$work/err")"
	done
	run "$prefix/bin/media_process_run" cat /proc/driver/media_process
	expect_rc 0
	;;
*)
	echo "unknown case $case" >&2
	exit 1
	;;
esac
exit $status
