#!/usr/bin/python3
"""Reference results of the scope processors, computed by numpy from the same synthetic shots.

INPUT holds cases one after the other, each a header line and then lines of numbers:
  shift MODE F K          then K raw samples: the samples read at positions j + F (j < K), MODE 0
                          linear (np.interp with straight extrapolation of the end intervals), MODE 1
                          monotone piecewise cubic Hermite (harmonic-mean inner slopes, three-point
                          end slopes limited to keep the shape), extrapolating the end intervals.
  spectrum WIN POWER DENSITY DT N   then N physical samples: the single-sided spectrum of the
                          windowed samples, N/2 bins (amplitude, power, or their densities).
  average WEIGHT COUNT L  then COUNT lines of L values: the exponential average after all lines.
OUTPUT gets, per case, "values count" and the values one per line with 17 significant digits.

usage: scope_reference.py INPUT OUTPUT
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daq"))
from fft_worker_reference import window  # noqa: E402  (the windows as numpy writes them)

# The fixed coherent gain and noise bandwidth (bins) that scale the spectra of each window type.
CONSTANTS = {
    0: (1.0, 1.0),
    1: (0.5, 1.5),
    2: (0.54, 1.36282579),
    3: (0.35875, 2.00435295),
    4: (0.21557895, 3.77024645),
    16: (1.71828183, 1.08197671),
    17: (0.63661977, 1.23370055),
    18: (0.5, 1.5),
}


def pchip_slopes(p):
    h = np.diff(p)
    k = len(p)
    m = np.zeros(k)
    for i in range(1, k - 1):
        if np.sign(h[i - 1]) == np.sign(h[i]) and h[i - 1] != 0:
            m[i] = 2.0 / (1.0 / h[i - 1] + 1.0 / h[i])

    def edge(h0, h1):
        d = (3.0 * h0 - h1) / 2.0
        if np.sign(d) != np.sign(h0):
            return 0.0
        if np.sign(h0) != np.sign(h1) and abs(d) > abs(3.0 * h0):
            return 3.0 * h0
        return d

    m[0] = edge(h[0], h[1])
    m[-1] = edge(h[-1], h[-2])
    return m


def shift(mode, f, p):
    k = len(p)
    x = np.arange(k) + f
    if mode == 0 or k < 3:
        i = np.clip(np.floor(x).astype(int), 0, k - 2)
        t = x - i
        return p[i] + (p[i + 1] - p[i]) * t
    m = pchip_slopes(p)
    i = np.clip(np.floor(x).astype(int), 0, k - 2)
    t = x - i
    h00 = 2 * t**3 - 3 * t**2 + 1
    h10 = t**3 - 2 * t**2 + t
    h01 = -2 * t**3 + 3 * t**2
    h11 = t**3 - t**2
    return h00 * p[i] + h10 * m[i] + h01 * p[i + 1] + h11 * m[i + 1]


def spectrum(code, power, density, dt, x):
    n = len(x)
    w = window(code, n)
    cg, enbw = CONSTANTS[code]
    mag = np.abs(np.fft.rfft(x * w))[: n // 2] / (cg * n)
    mag[1:] *= 2.0
    rbw = enbw / (n * dt)
    v = mag**2 if power else mag
    if density:
        v = v / (rbw if power else np.sqrt(rbw))
    return v


def average(weight, rows):
    alpha = 2.0 / (max(weight, 1) + 1.0)
    avg = rows[0].copy()
    if weight <= 1:
        return rows[-1]
    for r in rows[1:]:
        avg = avg * (1 - alpha) + r * alpha
    return avg


def main(source, target):
    with open(source) as f:
        lines = [line for line in f.read().split("\n") if line.strip()]
    out = []
    pos = 0
    while pos < len(lines):
        head = lines[pos].split()
        pos += 1
        if head[0] == "shift":
            mode, f, k = int(head[1]), float(head[2]), int(head[3])
            p = np.array([float(v) for v in lines[pos : pos + k]])
            pos += k
            values = shift(mode, f, p)
        elif head[0] == "spectrum":
            code, power, density, dt, n = int(head[1]), int(head[2]), int(head[3]), float(head[4]), int(head[5])
            x = np.array([float(v) for v in lines[pos : pos + n]])
            pos += n
            values = spectrum(code, power, density, dt, x)
        else:
            weight, count = int(head[1]), int(head[2])
            rows = [np.array([float(v) for v in lines[pos + r].split()]) for r in range(count)]
            pos += count
            values = average(weight, rows)
        out.append("values %d" % len(values))
        out.extend("%.17g" % v for v in values)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
