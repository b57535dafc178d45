#!/usr/bin/env python3
"""Waits on the test device poll_waker with Python's select.poll and
select.epoll, as an event loop would: nothing ready times out, a wake-up
made by another process's ioctl wakes it with POLLIN, and a hangup the
driver reports comes unasked.  Any other answer fails with a message."""
import fcntl
import os
import select
import sys
import time

SET_AND_WAKE, SET_QUIETLY = 0x5701, 0x5702
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got}, want {want}")


def wake_later(mask, delay):
    """A child that sets the device's mask and wakes its queue."""
    pid = os.fork()
    if pid == 0:
        time.sleep(delay)
        fd = os.open("/dev/poll_waker", os.O_RDWR)
        fcntl.ioctl(fd, SET_AND_WAKE, mask)
        os._exit(0)
    return pid


fd = os.open("/dev/poll_waker", os.O_RDWR)
fcntl.ioctl(fd, SET_QUIETLY, 0)

p = select.poll()
p.register(fd, select.POLLIN)
start = time.monotonic()
check("poll with nothing ready", p.poll(50), [])
check("waited its time", time.monotonic() - start >= 0.045, True)

child = wake_later(select.POLLIN, 0.02)
check("poll woken", p.poll(5000), [(fd, select.POLLIN)])
os.waitpid(child, 0)
fcntl.ioctl(fd, SET_QUIETLY, 0)

ep = select.epoll()
ep.register(fd, select.EPOLLIN)
check("epoll with nothing ready", ep.poll(0.05), [])
child = wake_later(select.POLLIN, 0.02)
check("epoll woken", ep.poll(5), [(fd, select.EPOLLIN)])
os.waitpid(child, 0)
ep.close()
fcntl.ioctl(fd, SET_QUIETLY, 0)

child = wake_later(select.POLLHUP, 0.02)
check("hangup", p.poll(5000), [(fd, select.POLLHUP)])
os.waitpid(child, 0)

for f in failures:
    print(f, file=sys.stderr)
sys.exit(1 if failures else 0)
