#!/usr/bin/env python3
"""The simulator's prompt on a terminal: Ctrl-C abandons the line being
typed or the running command and the session goes on, Ctrl-D ends it, the
history is kept between sessions in $XDG_STATE_HOME or ~/.local/state, and
Tab completes commands, their arguments and file names.

prompt_test.py SIM
"""
import os
import pty
import select
import sys
import tempfile
import time

SIM = sys.argv[1]
failures = []


def session(keys, env, cwd=None):
    """Runs SIM -i on a terminal (in cwd), typing each item of keys (a
    string, or a pause in seconds); returns everything it printed and its
    status."""
    pid, fd = pty.fork()
    if pid == 0:
        if cwd:
            os.chdir(cwd)
        os.execve(SIM, [SIM, "-i"], env)
    out = b""

    def drain(seconds):
        nonlocal out
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return
            try:
                data = os.read(fd, 4096)
            except OSError:
                return
            if not data:
                return
            out += data

    drain(0.5)  # the banner and the first prompt
    for key in keys:
        if isinstance(key, (int, float)):
            drain(key)
        else:
            os.write(fd, key.encode())
            drain(0.3)
    drain(1.0)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return out.decode(errors="replace"), status


def check(name, ok, output):
    if not ok:
        failures.append(name)
        print(f"FAILED: {name}\n--- output:\n{output}\n---")


with tempfile.TemporaryDirectory() as tmp:
    state = os.path.join(tmp, "state")
    env = {"PATH": "/usr/bin:/bin", "TERM": "dumb", "HOME": tmp,
           "XDG_STATE_HOME": state}

    # Ctrl-C on a half-typed line drops it; the next line runs.
    out, status = session(["frobnicate", "\x03", "echo after-line\r",
                           "\x04"], env)
    check("Ctrl-C drops the line being typed",
          "unknown command" not in out and "after-line" in out, out)
    check("Ctrl-D ends the session with status 0",
          os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, out)

    # Ctrl-C during sleep ends the command, not the simulator.
    start = time.time()
    out, status = session(["sleep 20000\r", 0.5, "\x03",
                           "echo after-sleep\r", "quit\r"], env)
    check("Ctrl-C ends a running sleep",
          "sleep: interrupted after" in out and "after-sleep" in out and
          time.time() - start < 10, out)
    check("the session goes on after Ctrl-C",
          os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, out)

    # What was typed is in the history file, and the next session has it:
    # Ctrl-P (previous-history) twice brings back the line before the last quit.
    history = os.path.join(state, "media_process", "sim_history")
    text = open(history).read() if os.path.exists(history) else ""
    check("the history file holds the lines typed",
          "echo after-sleep" in text and "frobnicate" not in text, text)
    out, status = session(["\x10\x10\r", "quit\r"], env)
    check("a new session recalls the last line",
          out.count("after-sleep") >= 2, out)

    # Without XDG_STATE_HOME: under ~/.local/state.
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    env2 = {"PATH": "/usr/bin:/bin", "TERM": "dumb", "HOME": home}
    session(["echo in-home\r", "\x04"], env2)
    path = os.path.join(home, ".local", "state", "media_process",
                        "sim_history")
    text = open(path).read() if os.path.exists(path) else ""
    check("without XDG_STATE_HOME the history is in ~/.local/state",
          "echo in-home" in text, text)

    # Tab completes each word where the cursor is: a command's own words,
    # channels, levels, services, the machine's files and, where a file of
    # the workstation is taken, its names.
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    open(os.path.join(work, "bindings_graph.dot"), "w").close()
    out, status = session(["loa\t\r",
                           "set ca\tof\t\r",
                           "regis\tvo\t\r",
                           "call media_unbind_d\ta\t\r",
                           "fail clk_g\t\r",
                           "dmesg -l no\t\r",
                           "open pr\t\r",
                           "dot bind\t\r",
                           "quit\r"], env, cwd=work)
    for name, shown in [
            ("a command", "load: 0"),
            ("a setting and on or off", "calls off"),
            ("a channel", "media_dst_register(0x500"),
            ("a function and its channel", "media_unbind_dst(0x600)"),
            ("a service", "clk_get fails with -12"),
            ("a level", "notice: media_process_module_init"),
            ("a file of the machine",
             'open("/proc/driver/media_process") = 3'),
            ("a file name", "the graph is in bindings_graph.dot")]:
        check("Tab completes " + name, shown in out, out)

sys.exit(1 if failures else 0)
