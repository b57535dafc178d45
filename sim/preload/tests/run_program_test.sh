#!/bin/sh
# Runs unmodified programs (system tools, the Python interpreter, a C
# client built against the public header alone) under media_process_run
# and checks what they see against the simulator's answers.
#
# run_program_test.sh CASE
#   with RUN (media_process_run), SIM (media_process_sim), HERE (this
#   folder), and for their cases CLIENT (the C client), STATIC_CLIENT
#   (the same, linked statically), PYTHON, BUILD
#   (the build tree) and CC (the C compiler), CHIP and CHIP_MODEL (the
#   chip example's module and its block's model) and MMAP_CLIENT.
set -u
case=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0

fail() {
	echo "FAIL: $*" >&2
	status=1
}

# Exit status, standard output and standard error of a command.
run() {
	"$@" >"$work/out" 2>"$work/err"
	rc=$?
}

expect_rc() {
	[ "$rc" -eq "$1" ] || fail "exit status $rc, want $1"
}

# Until the file has a line (a served machine says how to join it).
wait_for_line() {
	tries=0
	while [ ! -s "$1" ] && [ $tries -lt 400 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
}

same() {
	if ! cmp -s "$1" "$2"; then
		fail "$3 differ:"
		diff "$1" "$2" >&2
	fi
}

# The chip example's block, its model and its driver, for a --setup.
chip_setup() {
	printf '%s\n' 'device example_chip mem=0xe0400000+0x1000 irq=50' \
		"model example_chip $CHIP_MODEL" "insmod $CHIP" >"$work/chip.sim"
}

case $case in
cat_status)
	# The simulator's cat after the same setup is what cat reads.
	run "$RUN" --setup "$HERE/bound.sim" cat /proc/driver/media_process
	expect_rc 0
	{ echo load; cat "$HERE/bound.sim"; echo "set calls off"; echo cat; } |
		"$SIM" -q - >"$work/all" 2>&1
	sed -n '/^-----/,$p' "$work/all" >"$work/sim"
	same "$work/out" "$work/sim" "cat and the simulator's cat"
	grep -qx 'VPU CHAN 0 BIND WITH ENC CHAN 0 \[PIC WIDTH:1920 HEIGHT:1080\]' \
		"$work/out" || fail "no binding of VPU channel 0 in the dump"
	grep -qx 'VPU CHAN 2 BIND WITH VOU' "$work/out" ||
		fail "no binding of VPU channel 2 in the dump"
	;;
dd_pieces)
	# Seven bytes a read: the same text, in whole and partial records.
	run "$RUN" cat /proc/driver/media_process
	cp "$work/out" "$work/whole"
	run "$RUN" dd if=/proc/driver/media_process bs=7
	expect_rc 0
	same "$work/out" "$work/whole" "dd bs=7 and cat"
	size=$(wc -c <"$work/whole")
	want="$((size / 7))+$((size % 7 > 0)) records in"
	grep -qx "$want" "$work/err" || fail "dd did not read '$want': $(cat "$work/err")"
	;;
sh_redirect)
	# A shell's redirect opens the status file with O_CREAT|O_TRUNC; a
	# write of 256 bytes or more is refused with EIO and logged.
	run "$RUN" --log "$work/log" sh -c \
		'echo hello > /proc/driver/media_process && echo written;
		 printf "%300s" x > /proc/driver/media_process || echo refused'
	expect_rc 0
	printf 'written\nrefused\n' >"$work/want"
	same "$work/out" "$work/want" "the shell's output and the expected"
	grep -q '^\[ *[0-9]*\.[0-9]\{6\}\] err: *media_write_proc [0-9]*: media: your parameter string is too long!$' \
		"$work/log" || fail "no too-long line in the log: $(cat "$work/log")"
	;;
mmap_buffer)
	# A C program maps the chip example's frame buffer: the block's
	# output in its mapping, the driver's count of its areas.
	chip_setup
	run "$RUN" --setup "$work/chip.sim" "$MMAP_CLIENT"
	expect_rc 0
	[ -s "$work/err" ] && fail "the client failed: $(cat "$work/err")"
	# A program's end with the buffer mapped closes its area even when
	# it never unmapped it; the descriptor table it starts with is
	# clean.
	run "$RUN" --setup "$work/chip.sim" sh -c "exec 3<&- 4<&-
		\"$MMAP_CLIENT\" --hold </dev/null && \"$MMAP_CLIENT\""
	expect_rc 0
	grep -qx mapped "$work/out" || fail "no mapping held: $(cat "$work/out" "$work/err")"
	[ -s "$work/err" ] && fail "after a held mapping: $(cat "$work/err")"
	;;
mmap_reset)
	# A served machine refuses the simulator's reset while a program has
	# the buffer mapped, its descriptor closed, and resets once the
	# program has ended.
	chip_setup
	XDG_RUNTIME_DIR=$work
	export XDG_RUNTIME_DIR
	"$RUN" --name t3 --setup "$work/chip.sim" >"$work/serve" 2>&1 &
	served=$!
	wait_for_line "$work/serve"
	mkfifo "$work/hold"
	timeout 30 "$RUN" --join t3 -- "$MMAP_CLIENT" --hold <"$work/hold" \
		>"$work/held" 2>&1 &
	holder=$!
	exec 5>"$work/hold"
	wait_for_line "$work/held"
	grep -qx mapped "$work/held" || fail "no mapping held: $(cat "$work/held")"
	# (The machine sees the descriptor's close a moment later.)
	tries=0
	run "$SIM" --join t3 -q -c reset
	while grep -q 'files open' "$work/err" && [ $tries -lt 200 ]; do
		sleep 0.05
		run "$SIM" --join t3 -q -c reset
		tries=$((tries + 1))
	done
	expect_rc 1
	grep -q 'reset: programs have 1 areas of the module.s files mapped' \
		"$work/err" || fail "the refusal: $(cat "$work/out" "$work/err")"
	exec 5>&-
	wait $holder
	tries=0
	rc=1
	while [ $rc -ne 0 ] && [ $tries -lt 200 ]; do
		run "$SIM" --join t3 -q -c reset
		[ $rc -ne 0 ] && sleep 0.05
		tries=$((tries + 1))
	done
	expect_rc 0
	kill -TERM $served
	wait $served
	;;
mmap_python)
	# Python's mmap module on the frame buffer: the input written
	# through the mapping, the output read there.
	chip_setup
	run "$RUN" --setup "$work/chip.sim" "$PYTHON" -c '
import fcntl, mmap, os, struct, time
fd = os.open("/dev/example_chip", os.O_RDWR | os.O_NONBLOCK)
m = mmap.mmap(fd, 8192)
m[4096:4096 + 256] = bytes(range(256))
# _IOW("x", 1, struct exchip_job), _IOR("x", 2, struct exchip_stats)
fcntl.ioctl(fd, 0x40087801, struct.pack("=II", 0x10, 512))
deadline = time.monotonic() + 10
while struct.unpack("=6I", fcntl.ioctl(fd, 0x80187802, bytes(24)))[1] < 1:
    assert time.monotonic() < deadline, "no frame"
    time.sleep(0.001)
# 512 / 2 + 0x10 bytes of output: past 256, of input bytes 0.
want = bytes(b ^ 0x10 for b in range(256)) + bytes([0x10]) * 16
print(m[:272] == want and m[272] == 0)
print(struct.unpack("=6I", fcntl.ioctl(fd, 0x80187802, bytes(24)))[4])
m.close()
print(struct.unpack("=6I", fcntl.ioctl(fd, 0x80187802, bytes(24)))[4])
try:
    mmap.mmap(fd, 4096, offset=8192)
except OSError as e:
    print(e.errno == 22)
'
	expect_rc 0
	printf 'True\n1\n0\nTrue\n' >"$work/want"
	same "$work/out" "$work/want" "what Python read and the expected"
	;;
python_ioctl)
	run "$RUN" "$PYTHON" "$HERE/bind_query.py"
	expect_rc 0
	[ -s "$work/err" ] && fail "python wrote to standard error: $(cat "$work/err")"
	;;
c_client)
	run "$RUN" --log "$work/log" "$CLIENT"
	expect_rc 0
	[ -s "$work/err" ] && fail "the client failed: $(cat "$work/err")"
	# The log in the simulator's dmesg form, as each line was written.
	head -n 2 "$work/log" |
		sed -E -e 's/^\[ *[0-9]+\.[0-9]{6}\] /[T] /' -e 's/ [0-9]+: / #: /' >"$work/log2"
	printf '%s\n' \
		'[T] notice: media_process_module_init #: media process init success!!' \
		'[T] debug:  kx_media_open #: media_process open success.' >"$work/want"
	same "$work/log2" "$work/want" "the log's first lines and the expected"
	;;
on_open)
	# The on-open script registers two channels only: VPU channel 1 is
	# not there for a bind, VPU channel 0 and encoder channel 0 are.
	run "$RUN" --on-open "$HERE/two_channels.sim" "$PYTHON" -c '
import fcntl, os, struct
fd = os.open("/dev/media_process", os.O_RDWR)
for src, dst in ((0x101, 0x101), (0x100, 0x100)):
    try:
        print(fcntl.ioctl(fd, 0xC0044D00, bytearray(struct.pack("=II", src, dst))) and 0)
    except OSError as e:
        print(-e.errno)'
	expect_rc 0
	printf -- '-505\n0\n' >"$work/want"
	same "$work/out" "$work/want" "the binds' results and the expected"
	;;
setup_error)
	# The simulator's error line, status 1, and PROGRAM never runs.
	run "$RUN" --setup "$HERE/bad_setup.sim" sh -c 'echo ran'
	expect_rc 1
	[ -s "$work/out" ] && fail "PROGRAM ran: $(cat "$work/out")"
	"$SIM" -q "$HERE/bad_setup.sim" >/dev/null 2>"$work/sim_err"
	same "$work/err" "$work/sim_err" "the error lines and the simulator's"
	;;
invocation)
	# Bad options: 2 and the usage; PROGRAM's status is the launcher's.
	for args in "" "--bogus true" "--setup" "--on-open a --on-open b true" \
		"--setup $work/none.sim true" "--on-open $work true"; do
		# shellcheck disable=SC2086
		run "$RUN" $args
		expect_rc 2
		grep -q '^media_process_run: ' "$work/err" ||
			fail "no message for '$args'"
	done
	run "$RUN"
	grep -q '^usage: media_process_run ' "$work/err" || fail "no usage"
	run "$RUN" -- sh -c 'exit 7'
	expect_rc 7
	run "$RUN" "$work/no-such-program"
	expect_rc 127
	;;
exec_child)
	# A program PROGRAM starts joins the same machine: the bind of one
	# is in the status file the next reads.  The user's own LD_PRELOAD
	# stays, before the library.
	own=$(ldconfig -p 2>/dev/null | awk '/libm\.so\.6 /{print $NF; exit}')
	LD_PRELOAD=$own run "$RUN" sh -c 'echo "[$LD_PRELOAD]";
		python3 -c "
import fcntl, os, struct
fd = os.open(\"/dev/media_process\", os.O_RDWR)
fcntl.ioctl(fd, 0xC0044D00, bytearray(struct.pack(\"=II\", 0x100, 0x100)))
" && cat /proc/driver/media_process'
	expect_rc 0
	case $(head -n 1 "$work/out") in
	"[${own:+$own:}/"*"libmedia_process_preload.so]") ;;
	*) fail "LD_PRELOAD: $(head -n 1 "$work/out")" ;;
	esac
	grep -qx 'VPU CHAN 0 BIND WITH ENC CHAN 0 \[PIC WIDTH:1920 HEIGHT:1080\]' \
		"$work/out" || fail "the next program does not see the bind: $(cat "$work/out" "$work/err")"
	;;
tools_on_nodes)
	# The system's tools see a character device and a regular file of
	# size 0, with nothing on standard error.
	run "$RUN" sh -c 'test -c /dev/media_process && test -f /proc/driver/media_process'
	expect_rc 0
	run "$RUN" ls -l /dev/media_process /proc/driver/media_process
	expect_rc 0
	[ -s "$work/err" ] && fail "ls complained: $(cat "$work/err")"
	sed -E 's/^([-a-z]+) +[0-9]+ +[^ ]+ +[^ ]+ +([0-9, ]+) .* (\/.*)$/\1 \2 \3/' \
		"$work/out" >"$work/ls"
	sed -i -E 's/^(crw------- 10, )[0-9]+ /\1N /' "$work/ls"
	printf '%s\n' 'crw------- 10, N /dev/media_process' \
		'-rw-r--r-- 0 /proc/driver/media_process' >"$work/want"
	same "$work/ls" "$work/want" "ls -l and the expected"
	run "$RUN" stat -c '%F %s' /dev/media_process /proc/driver/media_process
	printf '%s\n' 'character special file 0' 'regular empty file 0' >"$work/want"
	same "$work/out" "$work/want" "stat and the expected"
	;;
static_program)
	# Under the preload it is not redirected, and told: the client
	# finds no control device.
	run "$RUN" --backend preload "$STATIC_CLIENT"
	expect_rc 1
	grep -q '^media_process_run: warning: .* is statically linked: its calls do not reach the module$' \
		"$work/err" || fail "no warning: $(cat "$work/err")"
	head -n 1 "$work/out" | grep -q 'open the control device *0$' ||
		fail "the static client reached the module"
	;;
untouched)
	# A program that never touches the module's files runs as without,
	# in the environment it would have had.
	ls -l /dev/null "$HERE" >"$work/plain" 2>&1
	run "$RUN" ls -l /dev/null "$HERE"
	expect_rc 0
	same "$work/out" "$work/plain" "ls with and without the preload"
	# (A shell may export the command's name as _; the launcher adds
	# the library and the machine's name.)
	env | grep -v '^_=' >"$work/plain"
	run "$RUN" env
	grep -v -e '^_=' -e '^LD_PRELOAD=' -e '^MEDIA_PROCESS_MACHINE=' \
		"$work/out" >"$work/env"
	same "$work/env" "$work/plain" "the environment with and without"
	# It loads the C library alone (no C++ run time) and asks the
	# machine nothing: no connection is made.
	run "$RUN" cat /proc/self/maps
	expect_rc 0
	grep -q libmedia_process_preload "$work/out" ||
		fail "the preload is not in the program"
	! grep -E 'lib(stdc\+\+|gcc_s|m)\.so' "$work/out" ||
		fail "the preload brings a C++ run time"
	run "$RUN" ls -l /proc/self/fd/
	expect_rc 0
	! grep 'socket:' "$work/out" || fail "a connection made at start"
	;;
installed)
	# A fresh install: the launcher finds its library in lib/, and a
	# client built against the installed header alone works.
	cmake --install "$BUILD" --prefix "$work/prefix" >/dev/null ||
		fail "the install failed"
	[ -f "$work/prefix/share/man/man1/media_process_run.1" ] ||
		fail "no manual page installed"
	"$CC" -O2 -I"$work/prefix/include" -o "$work/client" \
		"$HERE/c_client.c" -lpthread || fail "the client does not build"
	run "$work/prefix/bin/media_process_run" "$work/client"
	expect_rc 0
	[ -s "$work/err" ] && fail "the client failed: $(cat "$work/err")"
	;;
insmod)
	# A driver's own module in the machine: its device is served as the
	# module's own are; a file that is no module is refused with
	# insmod's words and nothing runs.
	run "$RUN" --insmod "$GOOD" sh -c 'test -c /dev/good && head -c 10 /dev/good'
	expect_rc 0
	[ "$(cat "$work/out")" = "channel=0 " ] ||
		fail "the module's device: $(cat "$work/out" "$work/err")"
	run "$RUN" --insmod "$HERE/bound.sim" sh -c 'echo ran'
	expect_rc 1
	[ -s "$work/out" ] && fail "PROGRAM ran: $(cat "$work/out")"
	grep -qx -- "--insmod:1: insmod: ERROR: could not insert module $HERE/bound.sim: Invalid module format" \
		"$work/err" || fail "the refusal: $(cat "$work/err")"
	# A setup's insmod that fails stops the start as insmod's status 1
	# stops a shell script.
	printf 'insmod /nonexistent/x.ko\n' >"$work/setup.sim"
	run "$RUN" --setup "$work/setup.sim" sh -c 'echo ran'
	expect_rc 1
	[ -s "$work/out" ] && fail "PROGRAM ran: $(cat "$work/out")"
	grep -qx "$work/setup.sim:1: insmod: ERROR: could not load module /nonexistent/x.ko: No such file or directory" \
		"$work/err" || fail "the setup's refusal: $(cat "$work/err")"
	;;
sim_join)
	# A served machine: the simulator's lines run in it, its errors are
	# the simulator's own, and SIGTERM ends it with status 0.
	XDG_RUNTIME_DIR=$work
	export XDG_RUNTIME_DIR
	"$RUN" --name t1 --setup "$HERE/bound.sim" >"$work/serve" 2>&1 &
	served=$!
	wait_for_line "$work/serve"
	grep -q -- "--join t1" "$work/serve" ||
		fail "the serving line: $(cat "$work/serve")"
	run "$SIM" --join t1 -q -c 'set calls off' -c cat
	expect_rc 0
	sed -n '/^-----/,$p' "$work/out" >"$work/joined"
	{ echo load; cat "$HERE/bound.sim"; echo "set calls off"; echo cat; } |
		"$SIM" -q - >"$work/all" 2>&1
	sed -n '/^-----/,$p' "$work/all" >"$work/sim"
	same "$work/joined" "$work/sim" "the joined cat and the simulator's own"
	run "$SIM" --join t1 -c 'bind vpu9 enc0'
	expect_rc 1
	"$SIM" -c 'bind vpu9 enc0' >/dev/null 2>"$work/sim_err"
	same "$work/err" "$work/sim_err" "the joined error line and the simulator's"
	run "$SIM" --join t1 -q -c quit -c dmesg
	expect_rc 0
	[ -s "$work/out" ] && fail "a line after quit ran: $(cat "$work/out")"
	run "$SIM" --join t1 -q -c reset
	expect_rc 0
	kill -TERM $served
	wait $served
	rc=$?
	expect_rc 0
	run "$SIM" --join t1 -c dmesg
	expect_rc 1
	grep -q 'no machine is running under the name t1' "$work/err" ||
		fail "joining an ended machine: $(cat "$work/err")"
	;;
machine_gone)
	# The machine killed under a program that holds its files: EIO from
	# the module's calls, the end of the status file, no hang, and no
	# node any more; the launcher says so and its status is not 0.
	XDG_RUNTIME_DIR=$work
	export XDG_RUNTIME_DIR
	timeout 30 "$RUN" --name t2 -- "$PYTHON" -c '
import errno, fcntl, os, struct, sys, time
fd = os.open("/dev/media_process", os.O_RDWR)
st = os.open("/proc/driver/media_process", os.O_RDONLY)
fcntl.ioctl(fd, 0xC0044D00, bytearray(struct.pack("=II", 0x100, 0x100)))
open(sys.argv[1] + "/ready", "w").close()
while not os.path.exists(sys.argv[1] + "/go"):
    time.sleep(0.02)
try:
    fcntl.ioctl(fd, 0xC0044D02, bytearray(8))
    print("ioctl answered")
except OSError as e:
    print("ioctl", errno.errorcode[e.errno])
try:
    os.open("/dev/media_process", os.O_RDWR)
    print("opened")
except OSError as e:
    # No node once the launcher has seen the machine end, EIO before.
    print("open", "fails" if e.errno in (errno.ENOENT, errno.EIO) else
          errno.errorcode[e.errno])
while os.read(st, 4096):
    pass
print("end of the status file")' "$work" >"$work/out" 2>"$work/err" &
	timeout=$!
	tries=0
	while [ ! -e "$work/ready" ] && [ $tries -lt 400 ]; do
		sleep 0.05
		tries=$((tries + 1))
	done
	# The launcher's other child is the machine.
	launcher=$(pgrep -P $timeout -f media_process_run)
	machine=$(pgrep -P "$launcher" -f media_process_run)
	[ -n "$machine" ] || fail "no machine under the launcher"
	kill -KILL $machine
	touch "$work/go"
	wait $timeout
	rc=$?
	expect_rc 1
	printf '%s\n' 'ioctl EIO' 'open fails' 'end of the status file' >"$work/want"
	same "$work/out" "$work/want" "the program's answers and the expected"
	grep -q '^media_process_run: the machine ended while .* was running (killed by signal 9)$' \
		"$work/err" || fail "the launcher's message: $(cat "$work/err")"
	;;
*)
	echo "unknown case $case" >&2
	exit 1
	;;
esac
exit $status
