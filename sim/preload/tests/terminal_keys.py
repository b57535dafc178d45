"""Ctrl-Z and Ctrl-C typed at a terminal to a program under the launcher.

terminal_keys.py RUN PYTHON WORK: the program stops at Ctrl-Z and the
launcher with it, as a shell expects of a job; continued, it goes on; at
Ctrl-C its handler runs once and its cleanup reaches the machine.
Prints what it saw, one line each.
"""
import os
import pty
import sys
import time

run, python, work = sys.argv[1:4]
ready = os.path.join(work, "keys.ready")
program = """
import fcntl, os, signal, struct, sys, time
got = []
signal.signal(signal.SIGINT, lambda s, f: got.append(s))
open(sys.argv[1], "w").close()
deadline = time.time() + 15
while not got and time.time() < deadline:
    time.sleep(0.01)
time.sleep(0.5)
fd = os.open("/dev/media_process", os.O_RDWR)
fcntl.ioctl(fd, 0xC0044D00, bytearray(struct.pack("=II", 0x100, 0x100)))
print(len(got), "cleanup ok")
"""


def state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_for(test, seconds=10):
    deadline = time.time() + seconds
    while not test() and time.time() < deadline:
        time.sleep(0.02)
    return test()


pid, master = pty.fork()
if pid == 0:
    os.execv(run, [run, python, "-c", program, ready])
print("ready", wait_for(lambda: os.path.exists(ready)))
os.write(master, b"\x1a")
print("launcher stopped", wait_for(lambda: state(pid) == "T"))
os.kill(pid, 18)  # SIGCONT, as fg sends it
print("launcher going on", wait_for(lambda: state(pid) != "T"))
time.sleep(0.2)
os.write(master, b"\x03")
out = b""
while True:
    try:
        piece = os.read(master, 4096)
    except OSError:
        break
    if not piece:
        break
    out += piece
_, status = os.waitpid(pid, 0)
print("status", os.waitstatus_to_exitcode(status))
# Less the terminal's echo of the keys.
text = out.decode(errors="replace").replace("\r", "")
print(text.replace("^Z", "").replace("^C", "").strip())
