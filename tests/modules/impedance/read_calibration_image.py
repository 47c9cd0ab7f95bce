#!/usr/bin/python3
"""Decodes a calibration image with struct alone, from the documented offsets, and prints one
"name value ..." line per field. Floats are printed with repr (nan, inf as words); texts as the hex
of their whole field. Exits non-zero when a padding byte is not zero or the chain is broken."""

import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    out = []

    def u32(o):
        return struct.unpack_from("<I", data, o)[0]

    def i32(o):
        return struct.unpack_from("<i", data, o)[0]

    def i64(o):
        return struct.unpack_from("<q", data, o)[0]

    def f64(o):
        return struct.unpack_from("<d", data, o)[0]

    def f32(o):
        return struct.unpack_from("<f", data, o)[0]

    def zero(o, n, what):
        if data[o:o + n] != bytes(n):
            sys.exit("non-zero padding at %d (%s)" % (o, what))

    def emit(name, *values):
        out.append(" ".join([name] + [repr(v) if isinstance(v, float) else str(v) for v in values]))

    length = u32(0)
    emit("length", length, len(data))
    emit("version", u32(4))
    emit("word8", u32(8))
    emit("mode", i32(12))
    count = u32(16)
    emit("count", count)
    emit("version2", u32(20))
    for name, offset, width in (("device", 24, 8), ("preamp", 32, 8), ("time", 40, 32), ("comment", 72, 32),
                                ("lastinternalcalib", 104, 32)):
        emit(name, data[offset:offset + width].hex())
    emit("start", f64(136))
    emit("stop", f64(144))
    emit("points", i64(152))
    n = u32(160)
    zero(164, 4, "after compdelay count")
    emit("compdelay", *[f64(168 + 8 * i) for i in range(n)])
    o = 168 + 8 * n
    for name in ("freqlimit4t", "freqlimit2t"):
        m = u32(o)
        zero(o + 4, 4, "after " + name + " count")
        values = []
        for i in range(m):
            values += [f64(o + 8 + 16 * i), f64(o + 16 + 16 * i)]
        emit(name, m, *values)
        o += 8 + 16 * m
    h = o
    if u32(8) != h - 8:
        sys.exit("word 8 is %d, first record at %d" % (u32(8), h))

    b = h
    for t in range(count):
        nxt = u32(b)
        p = u32(b + 4)
        emit("trace", t, "at", b)
        emit("flags", u32(b + 8))
        emit("voltagechannel", u32(b + 12))
        nv = u32(b + 16)
        emit("voltageranges", *[f32(b + 20 + 4 * i) for i in range(nv)])
        c = b + 20 + 4 * nv
        emit("currentchannel", u32(c))
        nc = u32(c + 4)
        emit("currentranges", *[f32(c + 8 + 4 * i) for i in range(nc)])
        r = c + 8 + 4 * nc
        emit("shortrl", f64(r), f64(r + 8))
        emit("openrc", f64(r + 16), f64(r + 24))
        emit("loadrc", f64(r + 32), f64(r + 40))
        emit("outputchannel", u32(r + 48))
        emit("extvoltagegain", f32(r + 52))
        emit("extcurrentgain", f32(r + 56))
        zero(r + 60, 4, "reference block")
        emit("voltageoffset", f64(r + 64))
        emit("currentoffset", f64(r + 72))
        emit("short2trl", f64(r + 80), f64(r + 88))
        emit("open2trc", f64(r + 96), f64(r + 104))
        emit("load2trc", f64(r + 112), f64(r + 120))
        if p != r + 128:
            sys.exit("point block of trace %d at %d, expected %d" % (t, p, r + 128))
        emit("pointblock", p)
        np_ = u32(p)
        if u32(p + 4) != 104:
            sys.exit("point length %d" % u32(p + 4))
        lists = {k: [] for k in ("frequency", "short", "open", "load", "commonmode", "short2pt", "load2pt")}
        for k in range(np_):
            q = p + 8 + 104 * k
            lists["frequency"].append(f64(q))
            for name, off in (("short", 8), ("open", 24), ("load", 40), ("commonmode", 56), ("short2pt", 72),
                              ("load2pt", 88)):
                lists[name] += [f64(q + off), f64(q + off + 8)]
        for name, values in lists.items():
            emit(name, *values)
        end = p + 8 + 104 * np_
        if nxt != end:
            sys.exit("record %d says next at %d, ends at %d" % (t, nxt, end))
        b = end
    if length != b:
        sys.exit("word 0 is %d, last record ends at %d" % (length, b))
    zero(b, len(data) - b, "after the image")
    print("\n".join(out))


main()
