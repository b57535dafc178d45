"""Ctrl-Z, fg and Ctrl-C at an interactive shell, to a program under the
launcher.

terminal_keys.py RUN PYTHON WORK: at Ctrl-Z the program and the launcher
stop, as the shell expects of a job, while the machine does not; at fg
they go on; at Ctrl-C the program's handler runs once and its cleanup
reaches the machine.  Then a pipeline whose last program sets the
terminal's modes, as a pager does: it keeps the terminal.  Prints what it
saw, one line each.
"""
import os
import pty
import sys
import time

run, python, work = sys.argv[1:4]
ready = os.path.join(work, "keys.ready")
result = os.path.join(work, "keys.result")
program = os.path.join(work, "keys.py")
with open(program, "w") as f:
    f.write("""
import fcntl, os, signal, struct, sys, time
got = []
signal.signal(signal.SIGINT, lambda s, f: got.append(s))
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d %d" % (os.getppid(), os.getpid()))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
deadline = time.time() + 20
while not got and time.time() < deadline:
    time.sleep(0.01)
time.sleep(0.5)
fd = os.open("/dev/media_process", os.O_RDWR)
fcntl.ioctl(fd, 0xC0044D00, bytearray(struct.pack("=II", 0x100, 0x100)))
with open(sys.argv[2], "w") as f:
    f.write("%d cleanup ok" % len(got))
""")


def state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError):
                pass
    return found


def wait_for(test, seconds=10):
    deadline = time.time() + seconds
    while not test() and time.time() < deadline:
        time.sleep(0.02)
    return test()


env = dict(os.environ, PS1="$ ", HISTFILE="/dev/null")
shell, master = pty.fork()
if shell == 0:
    os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)


def type_in(text):
    os.write(master, text.encode())


def drain():
    # The terminal's output, read so that it never fills.
    import select
    while select.select([master], [], [], 0)[0]:
        try:
            if not os.read(master, 4096):
                return
        except OSError:
            return


type_in("%s %s %s %s %s\n" % (run, python, program, ready, result))
print("ready", wait_for(lambda: os.path.exists(ready)))
with open(ready) as f:
    launcher, child = (int(x) for x in f.read().split())
drain()
type_in("\x1a")
print("launcher stopped", wait_for(lambda: state(launcher) == "T"))
machine = [c for c in children(launcher) if c != child]
print("program stopped, machine serving",
      state(child) == "T" and len(machine) == 1 and state(machine[0]) != "T")
drain()
type_in("fg\n")
print("launcher going on", wait_for(lambda: state(launcher) not in ("T", "gone")))
time.sleep(0.3)
type_in("\x03")
print("done", wait_for(lambda: os.path.exists(result), 20))
print("launcher ended", wait_for(lambda: state(launcher) in ("gone", "Z")))
if os.path.exists(result):
    with open(result) as f:
        print(f.read())
# A pager's way with the terminal, after the launcher in a pipeline.
paged = os.path.join(work, "keys.paged")
type_in("%s sed -n 2p /proc/driver/media_process | %s -c '"
        "import sys, termios; t = open(\"/dev/tty\"); "
        "termios.tcsetattr(t, termios.TCSANOW, termios.tcgetattr(t)); "
        "open(sys.argv[1], \"w\").write(sys.stdin.read())' %s\n"
        % (run, python, paged))
print("pager", wait_for(lambda: os.path.exists(paged) and
                        os.path.getsize(paged) > 0))
if os.path.exists(paged):
    with open(paged) as f:
        print(f.read().strip())
type_in("exit\n")
drain()
os.close(master)
os.waitpid(shell, 0)
