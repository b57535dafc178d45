#!/usr/bin/env python3
"""Children started by Python's subprocess (a vfork, then close_range and
dup2 in the child) share the module with the parent and leave the
parent's descriptors alone; the module's nodes are there for os.path and
os.listdir.  Any answer but the kernel's fails with a message."""
import fcntl
import os
import stat
import struct
import subprocess
import sys

BIND, GETBIND = 0xC0044D00, 0xC0044D02
DEV, PROC = "/dev/media_process", "/proc/driver/media_process"
failures = []


def check(what, got, want):
    print(f"{what}: {got}")
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def getbind(fd, src):
    """The destination bound to src, or -errno."""
    rec = bytearray(struct.pack("=II", src, 0))
    try:
        fcntl.ioctl(fd, GETBIND, rec, True)
    except OSError as e:
        return -e.errno
    return struct.unpack("=II", rec)[1]


def identity(fd):
    st = os.fstat(fd)
    return st.st_dev, st.st_ino


check("/dev/media_process exists", os.path.exists(DEV), True)
check("  a character device", stat.S_ISCHR(os.stat(DEV).st_mode), True)
check("/proc/driver/media_process is a file", os.path.isfile(PROC), True)
check("  in os.listdir('/dev')", "media_process" in os.listdir("/dev"), True)
check("  in os.listdir('/proc/driver')",
      "media_process" in os.listdir("/proc/driver"), True)

fd = os.open(DEV, os.O_RDWR)
fcntl.ioctl(fd, BIND, bytearray(struct.pack("=II", 0x100, 0x100)))
status = os.open(PROC, os.O_RDONLY)
with open(PROC) as f:
    dump = f.read()
stdout_was = identity(1)

# close_fds: the child closes every descriptor from 3 on.
check("a child that closes its descriptors", subprocess.run(["true"]).returncode, 0)
check("  the parent's getbind after it", getbind(fd, 0x100), 0x100)
# The status file as the child's standard output.
check("a child with the status file as stdout",
      subprocess.run(["true"], stdout=status).returncode, 0)
check("  the parent's stdout is what it was", identity(1), stdout_was)
check("  the parent's getbind after it", getbind(fd, 0x100), 0x100)
# The status file as the child's standard input.
child = subprocess.run(["cat"], stdin=status, capture_output=True, text=True, timeout=20)
check("cat with the status file as stdin", (child.returncode, child.stdout), (0, dump))
# A grandchild through a shell sees the bind the parent made.
child = subprocess.run(["sh", "-c", "cat " + PROC], capture_output=True, text=True, timeout=20)
check("sh -c cat: the parent's bind",
      "VPU CHAN 0 BIND WITH ENC CHAN 0 [PIC WIDTH:1920 HEIGHT:1080]" in child.stdout, True)
# The descriptor passed down: the child's getbind on it.
child = subprocess.run(
    [sys.executable, "-c", f"""
import fcntl, struct
rec = bytearray(struct.pack("=II", 0x100, 0))
fcntl.ioctl({fd}, {GETBIND}, rec, True)
print(hex(struct.unpack("=II", rec)[1]))
"""], pass_fds=(fd,), capture_output=True, text=True, timeout=20)
check("a child's getbind on the inherited descriptor", child.stdout.strip(), "0x100")
# Python's descriptors are not inheritable (O_CLOEXEC): an exec'd child
# does not have them.
child = subprocess.run(["sh", "-c", f"test -e /proc/self/fd/{status}"], close_fds=False)
check("a descriptor opened O_CLOEXEC, after exec", child.returncode, 1)
os.close(status)
os.close(fd)
if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
