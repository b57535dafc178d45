#!/usr/bin/env python3
"""Binds VPU channel 0 to encoder channel 0, queries both ends, unbinds
and reads the version record, through os.open and fcntl.ioctl on
bytearray records, as any user-space program would.  The checks are what
the module answers; any other answer fails with a message."""
import errno
import fcntl
import os
import struct
import sys

BIND, UNBIND, GETBIND, GET_VERSION = 0xC0044D00, 0xC0044D01, 0xC0044D02, 0xC0044D03
failures = []


def check(what, got, want):
    print(f"{what}: {got}")
    if got != want:
        failures.append(f"{what}: got {got}, want {want}")


def ioctl(fd, code, record):
    """The call's result and the record after it; an error as -errno."""
    try:
        return fcntl.ioctl(fd, code, record, True), record
    except OSError as e:
        return -e.errno, record


def pair(record):
    return tuple(hex(v) for v in struct.unpack("=II", record))


fd = os.open("/dev/media_process", os.O_RDWR)
check("bind 0x100 0x100", ioctl(fd, BIND, bytearray(struct.pack("=II", 0x100, 0x100)))[0], 0)
ret, rec = ioctl(fd, GETBIND, bytearray(struct.pack("=II", 0x100, 0)))
check("getbind 0x100 0", (ret, pair(rec)), (0, ("0x100", "0x100")))
ret, rec = ioctl(fd, GETBIND, bytearray(struct.pack("=II", 0, 0x100)))
check("getbind 0 0x100", (ret, pair(rec)), (0, ("0x100", "0x100")))
ret, rec = ioctl(fd, GETBIND, bytearray(struct.pack("=II", 0, 0)))
check("getbind 0 0", (ret, pair(rec)), (-503, ("0x0", "0x0")))
check("bind 0x101 0x103", ioctl(fd, BIND, bytearray(struct.pack("=II", 0x101, 0x103)))[0], -506)
check("unknown command", ioctl(fd, 0xC0044D04, bytearray(8))[0], -501)
ret, rec = ioctl(fd, GET_VERSION, bytearray(12))
build_date, sw, hw = struct.unpack("=III", rec)
check("version sw, hw", (ret, sw, hw), (0, 26, 1))
check("unbind 0x100", ioctl(fd, UNBIND, bytearray(struct.pack("=II", 0x100, 0)))[0], 0)
ret, rec = ioctl(fd, GETBIND, bytearray(struct.pack("=II", 0x100, 0)))
check("getbind after unbind", (ret, pair(rec)), (0, ("0x100", "0x0")))
check("fstat is a character device", os.path.exists("/dev/media_process") and
      __import__("stat").S_ISCHR(os.fstat(fd).st_mode), True)
os.close(fd)
try:
    os.close(fd)
    check("second close", 0, -errno.EBADF)
except OSError as e:
    check("second close", -e.errno, -errno.EBADF)
with open("/proc/driver/media_process") as status:
    lines = status.read().splitlines()
check("status lines", len(lines), 13)
check("status VPU 0", lines[8], "VPU CHAN 0 NOT BIND")
if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
