#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora into fuzz/corpus/<fuzzer>/.

Each seed is a short script in the fuzzer's own input language (see the
fuzzers' sources): one byte picks the operation, the bytes after it its
arguments, little-endian, read front to back.  A picked value is an index
into the fuzzer's table of edges, or 0xff followed by the raw value.

    fuzz/make_corpus.py          # rewrites every seed
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def pick(table, value, raw=u32):
    """A value of the fuzzer's table by index, or any value raw."""
    if value in table:
        return u8(table.index(value))
    return u8(0xFF) + raw(value)


def write(fuzzer, name, data):
    d = os.path.join(HERE, "corpus", fuzzer)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- control_device ---------------------------------------------------

CD_IDS = [0x000, 0x0FF, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106,
          0x107, 0x108, 0x4FF, 0x500, 0x501, 0x5FF, 0x600, 0x601, 0x700]
CD_SIZES = [0, 1, 64, 640, 480, 720, 1280, 1920, 0xFFFFFFFF]
CD_CODES = [0, 0, 0, 0, -1, 1, -14, -22, -501, -502, -503, -505, -506,
            -507, -508, 0x7FFFFFFF, -0x80000000]
BIND, UNBIND, GETBIND, VERSION = range(4)


def cd_reg_src(cid, table, w, h):
    """table: the fake's source table 0 to 3 (VPU channel n's), or 4 for
    none."""
    return u8(0) + pick(CD_IDS, cid) + u8(table) + pick(CD_SIZES, w) + \
        pick(CD_SIZES, h)


def cd_unreg_src(cid):
    return u8(1) + pick(CD_IDS, cid)


def cd_reg_dst(cid, table, w, h):
    """table: the fake's destination table 0 to 9 (encoders 0 to 7, the VOU,
    aux), or 10 for none."""
    return u8(2) + pick(CD_IDS, cid) + u8(table) + pick(CD_SIZES, w) + \
        pick(CD_SIZES, h)


def cd_unreg_dst(cid):
    return u8(3) + pick(CD_IDS, cid)


def cd_code(code):
    return pick(CD_CODES, code, lambda v: struct.pack("<i", v))


def cd_entry(kind, table, entry, code, peer=None, fill=False, leave=False):
    sel = kind | (entry << 1) | (0x20 if leave else 0) | \
        (0x40 if peer is not None else 0) | (0x80 if fill else 0)
    return u8(4) + u8(sel) + u8(table) + cd_code(code) + cd_peer(peer)


def cd_src_entry(table, entry, code, peer=None, fill=False, leave=False):
    """entry: 0 bind, 1 unbind, 2 getbind, 3 bind_aux.  peer: None (keep),
    0 (none), ("src", n), ("dst", n) or ("raw", address)."""
    return cd_entry(1, table, entry, code, peer, fill, leave)


def cd_dst_entry(table, entry, code, peer=None, fill=False, leave=False):
    """entry: 0 bind, 1 unbind, 2 getbind."""
    return cd_entry(0, table, entry, code, peer, fill, leave)


def cd_peer(peer):
    if peer is None:
        return b""
    if peer == 0:
        return u8(0)
    kind, n = peer
    if kind == "src":
        return u8(1) + u8(n)
    if kind == "dst":
        return u8(2) + u8(n)
    return u8(4) + u64(n)


def cd_open():
    return u8(6) + u8(1)


def cd_close(i=0):
    return u8(6) + u8(0) + u8(i)


def cd_unbind_dst(cid):
    return u8(7) + pick(CD_IDS, cid)


def cd_ioctl(cmd, record=b"", where="good", arg=0, fd=0):
    """cmd: a command of the table by number, or ("raw", code).  where:
    good (arg: offset), tail (arg: bytes before the fault), readonly,
    fault, null, low (arg: address), wrap, kernel."""
    if isinstance(cmd, tuple):
        c = u8(0xF0) + u32(cmd[1])
    else:
        c = u8(cmd)
    rec = (record + bytes(16))[:16]
    places = {"good": u8(0) + u8(arg), "tail": u8(2) + u8(arg - 1),
              "readonly": u8(3) + u8(arg), "fault": u8(4) + u8(arg),
              "null": u8(5) + u8(0), "low": u8(5) + u8(1) + u16(arg),
              "wrap": u8(5) + u8(2) + u8(arg), "kernel": u8(5) + u8(3)}
    return u8(8) + u8(fd) + c + rec + places[where]


def bind_param(src, dst):
    return u32(src) + u32(dst)


def control_device():
    # The device is opened first: an open forgets every channel.
    # A whole bind, query from both ends and unbind.
    write("control_device", "bind_query_unbind",
          cd_open() + cd_reg_src(0x100, 0, 1280, 720) + cd_reg_dst(0x101, 0, 1280, 720)
          + cd_ioctl(BIND, bind_param(0x100, 0x101))
          + cd_src_entry(0, 2, 0, ("dst", 0))
          + cd_dst_entry(0, 2, 0, ("src", 0))
          + cd_ioctl(GETBIND, bind_param(0x100, 0))
          + cd_ioctl(GETBIND, bind_param(0, 0x101))
          + cd_ioctl(UNBIND, bind_param(0x100, 0))
          + cd_unbind_dst(0x101))
    # VPU channel 2 with the VOU, a channel with the auxiliary destination.
    write("control_device", "vou_and_aux",
          cd_open() + cd_reg_src(0x102, 2, 720, 480) + cd_reg_dst(0x500, 8, 720, 480)
          + cd_reg_src(0x101, 1, 64, 64) + cd_reg_dst(0x600, 9, 0, 0)
          + cd_ioctl(BIND, bind_param(0x102, 0x500))
          + cd_ioctl(BIND, bind_param(0x101, 0x600))
          + cd_ioctl(BIND, bind_param(0x102, 0x101)))
    # Drivers that refuse, and the roll-back after the source refuses.
    write("control_device", "refusals",
          cd_open() + cd_reg_src(0x103, 3, 640, 480) + cd_reg_dst(0x104, 4, 640, 480)
          + cd_src_entry(3, 0, -22) + cd_ioctl(BIND, bind_param(0x103, 0x104))
          + cd_dst_entry(4, 0, 1) + cd_ioctl(BIND, bind_param(0x103, 0x104))
          + cd_src_entry(3, 2, -1, ("dst", 4), fill=True)
          + cd_ioctl(GETBIND, bind_param(0x103, 0)))
    # Peers nobody registered, tables of the wrong kind, addresses of
    # nothing.
    write("control_device", "hostile_peers",
          cd_open() + cd_reg_src(0x100, 0, 1, 1) + cd_reg_dst(0x100, 0, 1, 1)
          + cd_src_entry(0, 2, 0, ("dst", 7))
          + cd_ioctl(GETBIND, bind_param(0x100, 0))
          + cd_src_entry(0, 2, 0, ("raw", 0xDEADBEEF))
          + cd_ioctl(GETBIND, bind_param(0x100, 0))
          + cd_dst_entry(0, 2, 0, ("src", 5))
          + cd_ioctl(GETBIND, bind_param(0, 0x100))
          + cd_dst_entry(0, 2, 0, ("raw", 0x1000))
          + cd_unbind_dst(0x100)
          + cd_src_entry(0, 2, 0, leave=True)
          + cd_ioctl(GETBIND, bind_param(0x100, 0)))
    # Records at every kind of bad address.
    faults = b""
    for cmd in (BIND, UNBIND, GETBIND, VERSION):
        for where, arg in (("null", 0), ("low", 16), ("low", 4095),
                           ("fault", 0), ("tail", 1), ("tail", 4),
                           ("tail", 7), ("readonly", 0), ("wrap", 3),
                           ("kernel", 0)):
            faults += cd_ioctl(cmd, bind_param(0x100, 0x100), where, arg)
    write("control_device", "bad_addresses",
          cd_open() + cd_reg_src(0x100, 0, 8, 8) + cd_reg_dst(0x100, 0, 8, 8) + faults)
    # Codes around the table, with and without a record.
    codes = b""
    for raw in (0xC0044CFF, 0xC0044D04, 0xC0084D00, 0x40044D00, 0, 0xFFFFFFFF):
        codes += cd_ioctl(("raw", raw), b"", "null")
        codes += cd_ioctl(("raw", raw), bind_param(0x100, 0x101))
    write("control_device", "unknown_codes", codes)
    # An open forgets every channel, while another file stays open.
    write("control_device", "open_forgets",
          cd_open() + cd_reg_src(0x100, 0, 8, 8) + cd_reg_dst(0x107, 7, 8, 8)
          + cd_open() + cd_ioctl(BIND, bind_param(0x100, 0x107), fd=1)
          + cd_close(0) + cd_ioctl(VERSION, b"", fd=0)
          + cd_reg_src(0x104, 0, 8, 8) + cd_unreg_src(0x0FF)
          + cd_unreg_dst(0x601) + cd_reg_dst(0x500, 10, 8, 8))


# ---- status_file ------------------------------------------------------

SF_SIZES = [0, 1, 720, 1280, 1920, 0x7FFFFFFF, 0xFFFFFFFF]
SF_CODES = [0, 0, 0, -1, -501, -505, 1]
SF_RATES = [90000, 27000000, 0, 1, 0x7FFFFFFF, 0xFFFFFFFF]
SF_COUNTS = [0, 1, 2, 7, 64, 100, 254, 255, 256, 257, 1000, 4095, 4096,
             4097, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFFFFFFFFFF]


def sf_graph(dsts, srcs):
    """dsts: {slot: (w, h)}; srcs: list of four (code, peer, size or
    None), peer None, a destination slot, or ("raw", address)."""
    out = b""
    for slot in range(10):
        if slot in dsts:
            w, h = dsts[slot]
            out += u8(1) + pick(SF_SIZES, w) + pick(SF_SIZES, h)
        else:
            out += u8(0)
    for code, peer, size in srcs:
        out += pick(SF_CODES, code, lambda v: struct.pack("<i", v))
        if peer is None:
            out += u8(0)
        elif isinstance(peer, tuple):
            out += u8(0xF0) + u64(peer[1])
        else:
            out += u8(0x20 + (peer - 0x20 % 10) % 10)
        if size is None:
            out += u8(0)
        else:
            out += u8(1) + pick(SF_SIZES, size[0]) + pick(SF_SIZES, size[1])
    return out


def sf_count(n):
    if n in SF_COUNTS:
        return u8(SF_COUNTS.index(n))
    if n < 5000:
        return u8(0x80) + u16(n)
    return u8(0xF0) + u64(n)


def sf_buffer(where, arg=0):
    return {"good": u8(0) + u16(arg), "readonly": u8(2) + u16(arg),
            "fault": u8(3) + u16(arg), "null": u8(4) + u8(0),
            "low": u8(4) + u8(1) + u16(arg), "wrap": u8(4) + u8(2) + u8(arg),
            "kernel": u8(4) + u8(3)}[where]


def sf_open():
    return u8(0)


def sf_close(i=0):
    return u8(1) + u8(i)


def sf_read(count, where="good", arg=4096, f=0):
    return u8(2) + u8(f) + sf_count(count) + sf_buffer(where, arg)


def sf_write(count, where="good", arg=4096, f=0, data=b""):
    # The bytes written come after the buffer: up to 64 of them.
    room = arg if where == "good" else 0
    return u8(4) + u8(f) + sf_count(count) + sf_buffer(where, arg) + \
        (data + bytes(64))[:min(room, 64)]


FULL_GRAPH = sf_graph({3: (1280, 720), 8: (720, 480), 9: (0, 0)},
                      [(0, 3, (1280, 720)), (0, 8, (720, 480)),
                       (0, None, (640, 480)), (0, 9, (1, 1))])


def status_file():
    write("status_file", "whole_then_pieces",
          u8(1) + FULL_GRAPH + sf_open()
          + b"".join(sf_read(n) for n in (1, 2, 7, 64, 100, 1000, 4096))
          + sf_close())
    write("status_file", "reads_into_bad_memory",
          u8(0) + FULL_GRAPH + sf_open()
          + sf_read(100, "good", 10) + sf_read(100, "good", 1)
          + sf_read(4096, "good", 0) + sf_read(64, "readonly", 0)
          + sf_read(64, "fault", 0) + sf_read(64, "null")
          + sf_read(64, "low", 16) + sf_read(64, "wrap", 1)
          + sf_read(64, "kernel") + sf_read(0, "null")
          + sf_read(4096) + sf_read(1) + sf_close())
    write("status_file", "writes",
          u8(0) + FULL_GRAPH + sf_open()
          + sf_write(0, "null") + sf_write(255) + sf_write(256)
          + sf_write(0xFFFFFFFFFFFFFFFF, "null") + sf_write(10, "fault")
          + sf_write(10, "good", 9) + sf_write(10, "good", 10)
          + sf_write(255, "readonly", 4000) + sf_write(255, "readonly", 100)
          + sf_write(1, "low", 4095) + sf_write(200, "kernel")
          + sf_read(4096))
    # Drivers that fail their queries or report peers nobody registered.
    write("status_file", "hostile_getbind",
          u8(2) + sf_graph({0: (1, 1)},
                           [(-505, 0, (1, 1)), (0, ("raw", 0x1234), (1, 1)),
                            (1, 0, (0, 0)), (0, 5, (0xFFFFFFFF, 1))])
          + sf_open() + sf_open() + sf_read(7, f=0) + sf_read(7, f=1)
          + sf_read(4096, f=0) + sf_close(1) + sf_read(4096, f=0))
    write("status_file", "nothing_registered",
          u8(5) + sf_graph({}, [(0, None, None)] * 4)
          + sf_read(4096) + sf_read(4096))


# ---- time_base --------------------------------------------------------

TB_COUNTERS = [0, 1, 0x7F, 0x80, 0xFF, 0x12345678, 0x7FFFFFFF, 0x80000000,
               0xFFFFFEFF, 0xFFFFFF00, 0xFFFFFFF0, 0xFFFFFFFF]
TB_VALUES = [0, 1, 0xFFFFFFFF, 0x100000000, 0x00000002FFFFFF00,
             0x0000000500000100, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFF00000000,
             0xFFFFFFFFFFFFFFF0, 0xFFFFFFFFFFFFFFFF]
TB_RATES = [90000, 27000000, 1, 0, 0xFFFFFFFF]


def tb_start(rate, counter):
    return pick(TB_RATES, rate) + u32(counter)


def tb_counter(value):
    return u8(0) + u8(4) + u32(value)


def tb_advance(ticks):
    return u8(0) + u8(2) + u32(ticks)


def tb_back(ticks):
    return u8(0) + u8(3) + u16(ticks)


def tb_set(value):
    return u8(2) + u8(2) + pick(TB_VALUES, value, u64)


def tb_set_near(delta):
    return u8(2) + u8(0) + struct.pack("<i", delta)


def tb_read():
    return u8(3)


def tb_hw32_of(delta):
    """get_pts_hw32_from_soft64 of now + delta (signed 32-bit)."""
    return u8(4) + u8(0) + struct.pack("<i", delta)


def tb_soft64_of(hw):
    return u8(5) + u8(2) + u32(hw)


def tb_raw():
    return u8(6)


def tb_open():
    return u8(7)


def time_base():
    write("time_base", "wrap_counted",
          tb_start(90000, 0x12345678) + tb_read() + tb_counter(0x10)
          + tb_read() + tb_raw())
    write("time_base", "set_then_wrap",
          tb_start(27000000, 0xFFFFFFF0) + tb_set(0x00000002FFFFFF00)
          + tb_read() + tb_counter(0x10) + tb_read() + tb_counter(0xF0)
          + tb_read())
    write("time_base", "conversions",
          tb_start(90000, 0x80) + tb_set(0x0000000500000100)
          + tb_hw32_of(-0x200) + tb_hw32_of(0x200) + tb_hw32_of(0)
          + tb_soft64_of(0x80) + tb_soft64_of(0x7F)
          + tb_soft64_of(0xFFFFFF80) + tb_soft64_of(0x81))
    write("time_base", "set_backwards_and_open",
          tb_start(1, 0x80000000) + tb_read() + tb_set(0x100000010)
          + tb_read() + tb_advance(0x7FFFFFFF) + tb_read()
          + tb_advance(0x90000000) + tb_read() + tb_back(0x100) + tb_read()
          + tb_open() + tb_read() + tb_soft64_of(0x80000020) + tb_raw())
    write("time_base", "edges",
          tb_start(0xFFFFFFFF, 0xFFFFFFFF) + tb_set(0xFFFFFFFFFFFFFFFF)
          + tb_advance(1) + tb_read() + tb_set(0) + tb_back(1) + tb_read()
          + tb_set_near(-1) + tb_read() + tb_hw32_of(0x7FFFFFFF)
          + tb_soft64_of(0))


if __name__ == "__main__":
    control_device()
    status_file()
    time_base()
