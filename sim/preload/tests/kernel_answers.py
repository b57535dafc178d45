"""What a program hears about the machine's files, against what the
kernel says of its own files of the same kind: a character device
(/dev/null), a proc file (/proc/self/stat), their filesystems.

kernel_answers.py CASE: prints one line per difference, exits 1 on any.
"""
import array
import ctypes
import errno
import fcntl
import os
import select
import stat
import sys
import termios

DEVICE = "/dev/media_process"
STATUS = "/proc/driver/media_process"
# The kernel's own files of each kind.
LIKE = {DEVICE: "/dev/null", STATUS: "/proc/self/stat"}
MODES = {"O_RDONLY": os.O_RDONLY, "O_WRONLY": os.O_WRONLY, "O_RDWR": os.O_RDWR}

libc = ctypes.CDLL(None, use_errno=True)
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, want {want!r}")


def error_of(call):
    try:
        call()
        return "ok"
    except OSError as e:
        return errno.errorcode.get(e.errno, e.errno)


def c_error(r):
    return "ok" if r >= 0 else errno.errorcode.get(ctypes.get_errno())


def opened(path, mode):
    try:
        return os.open(path, mode)
    except OSError:
        # /proc/self/stat takes no writer: the kernel's flags of a proc
        # file opened for writing are the same but for the mode.
        return None


def fs_names():
    for node, like in LIKE.items():
        folder = os.path.dirname(like)
        want = os.statvfs(folder).f_fsid
        got = error_of(lambda: os.statvfs(node))
        if got != "ok":
            failures.append(f"statvfs {node}: {got}")
            continue
        check(f"statvfs {node}", os.statvfs(node).f_fsid, want)
        fd = os.open(node, os.O_RDONLY)
        check(f"fstatvfs {node}", os.fstatvfs(fd).f_fsid, want)
        os.close(fd)


def watches():
    ifd = libc.inotify_init1(os.O_CLOEXEC)
    for node in LIKE:
        for mask, want in ((0x2 | 0x400, "ok"), (0x2 | 0x01000000, "ENOTDIR")):
            r = libc.inotify_add_watch(ifd, node.encode(), mask)
            check(f"inotify_add_watch {node} {mask:#x}", c_error(r), want)
    check("watch of no such node",
          c_error(libc.inotify_add_watch(ifd, b"/dev/media_processX", 2)),
          "ENOENT")
    os.close(ifd)


def fd_links():
    for node, like in LIKE.items():
        for name, mode in MODES.items():
            fd = os.open(node, mode)
            link = f"/proc/self/fd/{fd}"
            check(f"readlink {node} {name}", os.readlink(link), node)
            check(f"stat of {link} ({node})",
                  stat.S_IFMT(os.stat(link).st_mode),
                  stat.S_IFMT(os.fstat(fd).st_mode))
            ref = opened(like, mode)
            if ref is None:
                ref = os.open(like, os.O_RDONLY)
                want = fcntl.fcntl(ref, fcntl.F_GETFL) | mode
            else:
                want = fcntl.fcntl(ref, fcntl.F_GETFL)
            check(f"F_GETFL {node} {name}", oct(fcntl.fcntl(fd, fcntl.F_GETFL)),
                  oct(want))
            os.close(ref)
            os.close(fd)


def waits():
    fd = os.open(DEVICE, os.O_RDONLY)
    p = select.poll()
    p.register(fd, select.POLLIN | select.POLLOUT | select.POLLPRI)
    check("poll of the device, O_RDONLY", p.poll(2000),
          [(fd, select.POLLIN | select.POLLOUT)])
    p.modify(fd, select.POLLPRI)
    check("poll for POLLPRI alone", p.poll(50), [])
    check("select for an exception alone", select.select([], [], [fd], 0.05),
          ([], [], []))
    # A pipe ready beside the device: both counted.
    r, w = os.pipe()
    os.write(w, b"x")
    p.modify(fd, select.POLLIN)
    p.register(r, select.POLLIN)
    check("poll of the device and a pipe", sorted(p.poll(2000)),
          sorted([(fd, select.POLLIN), (r, select.POLLIN)]))
    check("select of the device", select.select([fd], [fd], [fd], 2),
          ([fd], [fd], []))
    check("select of the device and a pipe",
          select.select([r], [fd], [], 2), ([r], [fd], []))
    ep = select.epoll()
    check("epoll_ctl of the device", error_of(lambda: ep.register(fd)), "EPERM")
    check("epoll_ctl of a pipe", error_of(lambda: ep.register(r)), "ok")
    status = os.open(STATUS, os.O_RDONLY)
    check("tee from the status file",
          c_error(libc.tee(status, w, 100, 0)), "EINVAL")
    count = array.array("i", [7])
    check("FIONREAD at the start",
          error_of(lambda: fcntl.ioctl(status, termios.FIONREAD, count, True)),
          "ok")
    check("FIONREAD's count at the start", count[0], 0)
    os.read(status, 10)
    check("FIONREAD after 10 bytes",
          error_of(lambda: fcntl.ioctl(status, termios.FIONREAD, count, True)),
          "ok")
    check("FIONREAD's count after 10 bytes", count[0], -10)
    for f in (fd, status, r, w):
        os.close(f)
    ep.close()


CASES = {"fs_names": fs_names, "watches": watches, "fd_links": fd_links,
         "waits": waits}
for case in sys.argv[1:] or CASES:
    CASES[case]()
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
