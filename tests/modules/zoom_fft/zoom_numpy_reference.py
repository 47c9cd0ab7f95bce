#!/usr/bin/python3
"""Zoom spectra computed by numpy from the demodulator samples of a stream.

INPUT holds a settings line "mode window absolute bit timeconstant order timebase overlap", a line
"samples n" and n lines "timestamp x y frequency" (the stream since the collection began, oldest
first), then any number of lines "transform length full count": a transform of `length` points
after the first `count` samples arrived. The transform takes the newest 2^bit of those samples,
oldest first, and of them the first `length`.
OUTPUT gets per transform "points n", then n lines "grid filter x y r", then one line
"header flags rate center resolution aliasingreject nenbw bandwidth timestamp", 17 significant
digits.

usage: zoom_numpy_reference.py INPUT OUTPUT
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daq"))
from fft_worker_reference import window  # noqa: E402  (the same window family, written from its definition)


# Coherent gain and equivalent noise bandwidth (bins) of each window over a long record: the mean
# of the window function on [0, 1] and the mean of its square over the squared mean.
def cosine_sum(a):
    return a[0], (a[0] ** 2 + sum(x * x for x in a[1:]) / 2) / a[0] ** 2


WINDOW_CONSTANTS = {
    0: (1.0, 1.0),
    1: cosine_sum((0.5, 0.5)),
    2: cosine_sum((0.54, 0.46)),
    3: cosine_sum((0.35875, 0.48829, 0.14128, 0.01168)),
    4: cosine_sum((0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368)),
    16: (math.e - 1, (math.e + 1) / (2 * (math.e - 1))),
    17: (2 / math.pi, math.pi ** 2 / 8),
    18: (0.5, 1.5),
}


def response(f, tc, order):
    return (1.0 + (2 * math.pi * f * tc) ** 2) ** (-order / 2.0)


def nep_bandwidth(tc, order):
    # The integral of |H|^2 over positive frequencies.
    return math.sqrt(math.pi) * math.gamma(order - 0.5) / (2 * math.gamma(order)) / (2 * math.pi * tc)


def transform(settings, samples, length, full, count):
    mode, code, absolute, bit, tc, order, timebase, overlap = settings
    taken = samples[:count][-(1 << bit):][:length]
    t, x, y, freq = (taken[:, i] for i in range(4))
    spacing = samples[1, 0] - samples[0, 0]
    res = 1.0 / (length * spacing * timebase)
    w = window(code, length)
    gain, bins_enbw = WINDOW_CONSTANTS[code]
    scale = 1.0 / gain / length
    centre = samples[count - 1, 3]
    c = centre if absolute else 0.0
    if mode == 0:
        b = np.fft.fft((x + 1j * y) * w) * scale
        k = np.arange(-(length // 2) + 1, length // 2)
        bins = b[k % length]
        f = k * res
        filt = response(np.abs(f), tc, order)
        half = length // 2
    else:
        if mode == 1:
            signal = np.hypot(x, y)
        elif mode == 3:
            signal = freq
        else:
            u = np.unwrap(np.arctan2(y, x))
            signal = u - np.arange(length) * (u[-1] - u[0]) / (length - 1) - u[0]
        b = np.fft.rfft(signal * w) * scale
        k = np.arange(length // 2 + 1)
        f = k * res
        g = np.where(k == 0, 1.0, 2.0) if mode != 4 else 2.0 * f
        bins = b * g
        filt = response(f, tc, order)
        half = length // 2 + 1
    rows = ["points %d" % len(bins)]
    for fi, hi, bi in zip(f + c, filt, bins):
        rows.append("%.17g %.17g %.17g %.17g %.17g" % (fi, hi, bi.real, bi.imag, abs(bi)))
    flags = (4 if absolute else 0) + (8 if full else 0)
    alias = -20 * math.log10(response((half - 1) * res, tc, order))
    rows.append("header %d %.17g %.17g %.17g %.17g %.17g %.17g %d" % (
        flags, 1.0 / (spacing * timebase), centre, res, alias, bins_enbw, nep_bandwidth(tc, order),
        int(samples[count - 1, 0])))
    return rows


def main(source, target):
    with open(source) as f:
        lines = [line.split() for line in f if line.strip()]
    s = lines[0]
    settings = (int(s[0]), int(s[1]), int(s[2]), int(s[3]), float(s[4]), int(s[5]), float(s[6]), float(s[7]))
    n = int(lines[1][1])
    samples = np.array([[float(v) for v in row] for row in lines[2 : 2 + n]])
    out = []
    for row in lines[2 + n :]:
        out.extend(transform(settings, samples, int(row[1]), int(row[2]), int(row[3])))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
