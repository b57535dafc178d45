"""A Python program's read of the chip example's device under
media_process_run: O_NONBLOCK gives BlockingIOError, a blocking read waits
for the frame a second thread queues, and a signal's handler breaks the
read (EINTR), which Python makes again after the handler (PEP 475): the
read then gets the frame queued after the handler ran."""
import fcntl
import os
import signal
import struct
import sys
import threading

DEVICE = "/dev/example_chip"
# _IOW('x', 1, struct exchip_job): two 32-bit words.
QUEUE = (1 << 30) | (8 << 16) | (ord("x") << 8) | 1
FRAME = struct.Struct("=IiI")


def queue(fd, seq):
    fcntl.ioctl(fd, QUEUE, struct.pack("=II", seq, 1000))


def main():
    fd = os.open(DEVICE, os.O_RDWR)
    nb = os.open(DEVICE, os.O_RDWR | os.O_NONBLOCK)
    try:
        os.read(nb, FRAME.size)
        print("a non-blocking read gave a frame with none done")
        return 1
    except BlockingIOError:
        pass

    handled = threading.Event()
    signal.signal(signal.SIGALRM, lambda sig, frame: handled.set())

    def queue_after_handler():
        if handled.wait(20):
            queue(fd, 5)

    other = threading.Thread(target=queue_after_handler)
    other.start()
    # The timer's signal comes to the main thread, waiting in its read.
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    data = os.read(fd, FRAME.size)
    other.join()
    seq, status, length = FRAME.unpack(data)
    if not handled.is_set() or seq != 5 or status != 0 or length == 0:
        print("read", (seq, status, length), "handled", handled.is_set())
        return 1
    os.close(nb)
    os.close(fd)
    return 0


sys.exit(main())
