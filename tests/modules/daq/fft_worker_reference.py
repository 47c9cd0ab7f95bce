#!/usr/bin/python3
"""Spectra of the FFT worker's rows, computed by numpy from the raw columns.

INPUT holds cases one after the other: a line "kind window n m", then m lines "x y" (the row's
columns; y is used by kind 1 only). The first n entries are transformed: kind 0 rfft of x·w,
kind 1 fft of (x + jy)·w, kinds 2 and 3 rfft of the unwrapped phase x with the straight line
through its end points removed, times w. Windows are symmetric over n points (denominator n − 1).
OUTPUT gets, per case, "bins count" and the bins one per line as "re im" with 17 significant digits.

usage: fft_worker_reference.py INPUT OUTPUT
"""
import sys

import numpy as np


def window(code, n):
    if n == 1:
        t = np.zeros(1)
    else:
        t = np.arange(n) / (n - 1)
    if code == 0:
        return np.ones(n)
    if code == 1:
        return np.hanning(n) if n > 1 else np.zeros(1)
    if code == 2:
        return np.hamming(n) if n > 1 else np.full(1, 0.08)
    if code == 3:
        a = (0.35875, 0.48829, 0.14128, 0.01168)
        return a[0] - a[1] * np.cos(2 * np.pi * t) + a[2] * np.cos(4 * np.pi * t) - a[3] * np.cos(6 * np.pi * t)
    if code == 4:
        a = (0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368)
        return (a[0] - a[1] * np.cos(2 * np.pi * t) + a[2] * np.cos(4 * np.pi * t)
                - a[3] * np.cos(6 * np.pi * t) + a[4] * np.cos(8 * np.pi * t))
    if code == 16:
        return np.exp(t)
    if code == 17:
        return np.cos(np.pi / 2 * t)
    if code == 18:
        return np.cos(np.pi / 2 * t) ** 2
    raise ValueError("window %d" % code)


def spectrum(kind, code, x, y):
    n = len(x)
    w = window(code, n)
    if kind == 1:
        return np.fft.fft((x + 1j * y) * w)
    if kind in (2, 3):
        u = np.unwrap(x)
        slope = (u[-1] - u[0]) / (n - 1) if n > 1 else 0.0
        return np.fft.rfft((u - np.arange(n) * slope - u[0]) * w)
    return np.fft.rfft(x * w)


def main(source, target):
    with open(source) as f:
        lines = f.read().split("\n")
    out = []
    pos = 0
    while pos < len(lines) and lines[pos].strip():
        kind, code, n, m = map(int, lines[pos].split())
        rows = np.array([list(map(float, r.split())) for r in lines[pos + 1 : pos + 1 + m]])
        pos += 1 + m
        bins = spectrum(kind, code, rows[:n, 0], rows[:n, 1])
        out.append("bins %d" % len(bins))
        out.extend("%.17g %.17g" % (b.real, b.imag) for b in bins)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
