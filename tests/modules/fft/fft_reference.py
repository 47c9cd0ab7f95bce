#!/usr/bin/python3
"""numpy.fft of the records in INPUT, written to OUTPUT.

INPUT holds cases one after the other: a line "kind n" (kind c2c: n lines "re im"; kind r2c: n lines
of one value), then the n input lines. OUTPUT gets, per case, its bins one per line as "re im" with
17 significant digits: numpy.fft.fft for c2c (n bins), numpy.fft.rfft for r2c (n // 2 + 1 bins).

usage: fft_reference.py INPUT OUTPUT
"""
import sys

import numpy as np


def main(source, target):
    with open(source) as f:
        lines = f.read().split("\n")
    out = []
    pos = 0
    while pos < len(lines) and lines[pos].strip():
        kind, n = lines[pos].split()
        n = int(n)
        rows = lines[pos + 1 : pos + 1 + n]
        pos += 1 + n
        if kind == "c2c":
            values = np.array([complex(*map(float, r.split())) for r in rows], dtype=np.complex128)
            bins = np.fft.fft(values)
        else:
            values = np.array([float(r) for r in rows], dtype=np.float64)
            bins = np.fft.rfft(values)
        out.append("%s %d" % (kind, len(bins)))
        out.extend("%.17g %.17g" % (b.real, b.imag) for b in bins)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
